#pragma once

#include <QIcon>
#include <QMainWindow>
#include <QPointer>

#include <functional>

class QActionGroup;
class QStackedWidget;
class QToolBar;
class QmDefaults;

// One pane of the application settings window: identifier, localised title, toolbar icon, and
// the content, made when the window first hosts the pane and kept with it.
struct QmSettingsPane {
    QString identifier;
    QString title;
    QIcon icon;
    std::function<QWidget *()> makeContent;
};

// The application settings window: a toolbar of exclusive actions, one per pane, over the panes'
// contents; with one pane the toolbar is hidden. The window's geometry and the last pane are kept
// in the defaults ("SettingsWindowGeometry", "SettingsWindowPane") and restored on the next show.
// GUI thread.
class QmSettingsWindow : public QMainWindow
{
    Q_OBJECT
public:
    static inline const QString kGeometryKey = QStringLiteral("SettingsWindowGeometry");
    static inline const QString kPaneKey = QStringLiteral("SettingsWindowPane");

    QmSettingsWindow(QList<QmSettingsPane> panes, QmDefaults &defaults, QWidget *parent = nullptr);

    const QList<QmSettingsPane> &panes() const { return m_panes; }
    QToolBar *toolbar() const { return m_toolbar; }
    QString selectedPane() const;
    // The pane's content, made on first use; null for an unknown identifier.
    QWidget *content(const QString &identifier);
    void selectPane(const QString &identifier);
    // Shows and raises the window with the selected pane (the stored one, else the first).
    void showSettings();

protected:
    void closeEvent(QCloseEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void saveGeometryToDefaults();
    QList<QmSettingsPane> m_panes;
    QmDefaults &m_defaults;
    QToolBar *m_toolbar;
    QActionGroup *m_actions;
    QStackedWidget *m_stack;
    QHash<QString, QWidget *> m_contents;
    bool m_restored = false;
};

// The panes of the application settings, in toolbar order: General, then Text recognition.
// `languages` is the recognition's language list ("en-US" alone when empty).
QList<QmSettingsPane> makeSettingsPanes(QmDefaults &defaults, const QStringList &languages);
QmSettingsPane makeGeneralPane(QmDefaults &defaults);
QmSettingsPane makeOcrPane(QmDefaults &defaults, const QStringList &languages);
