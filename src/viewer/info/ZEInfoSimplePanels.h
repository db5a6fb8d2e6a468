#pragma once

#include "viewer/info/QmInfoPanel.h"

#include <QColor>
#include <QVariantMap>

class AppDocTypeSegmentedControl;
class QLabel;
class QPlainTextEdit;
class QToolButton;
class QVBoxLayout;
class ZEFieldBinding;
class ZETextField;
struct QmNotification;

// The small panels of the info sidebar. Each shows one part of the represented document and, where
// it edits, checks the lock before it writes (editing controls are disabled while locked).

// The colour a found-value highlight asks for: "color" when "name" is `name`, else "defaultColor";
// an invalid colour clears the highlight. `valid` is false when the notification carries nothing.
QColor qmHighlightColor(const QVariantMap &userInfo, const QString &name, bool *valid = nullptr);
// Shows the colour as the field's background (an invalid colour restores the default).
void qmSetFieldBackground(QWidget *field, const QColor &color);

// A caption above the panel's content, with the sidebar's margins (20 points left and right).
QVBoxLayout *qmInfoPanelLayout(QWidget *panel, const QString &captionKey, QLabel **caption = nullptr);

// Debit, credit or document, as a three-segment control; dimmed and disabled while locked.
class ZEInfoInOutDoc : public QmInfoPanel
{
    Q_OBJECT
public:
    explicit ZEInfoInOutDoc(QWidget *parent = nullptr, QObject *library = nullptr);
    AppDocTypeSegmentedControl *control() const { return m_control; }
    // The selection handler: ignored on a locked document or one without context.
    void selectSegment(int segment);

protected:
    void refresh() override;

private:
    AppDocTypeSegmentedControl *m_control;
};

// The reference number (`name`); while empty its placeholder announces the number confirming will
// give ("%1 (will be set on confirm)"), computed when the document is set.
class InfoReference : public QmInfoPanel
{
    Q_OBJECT
public:
    explicit InfoReference(QWidget *parent = nullptr, QObject *library = nullptr);
    ZETextField *textField() const { return m_field; }
    void updatePlaceholder();

protected:
    void refresh() override;
    void addRepresentedObjectObservers() override;

private:
    ZETextField *m_field;
    ZEFieldBinding *m_binding;
};

// The title; tinted while the PDF pane points at a found identifier ("ident").
class ZEInfoTitle : public QmInfoPanel
{
    Q_OBJECT
public:
    explicit ZEInfoTitle(QWidget *parent = nullptr, QObject *library = nullptr);
    ZETextField *textField() const { return m_field; }
    void handleColor(const QmNotification &notification);

protected:
    void refresh() override;
    void addRepresentedObjectObservers() override;
    void removeRepresentedObjectObservers() override;

private:
    ZETextField *m_field;
    ZEFieldBinding *m_binding;
    quint64 m_token = 0;
};

// The notes, in a text view whose panel grows with the text: max(41, text height + 8) + 44
// points (85 for a short note). Stays editable on a locked document. The note is written when
// the view loses the focus.
class ZEInfoNotes : public QmInfoPanel
{
    Q_OBJECT
public:
    explicit ZEInfoNotes(QWidget *parent = nullptr, QObject *library = nullptr);
    QPlainTextEdit *textView() const { return m_text; }
    void fitHeight();
    void commit();

protected:
    void refresh() override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPlainTextEdit *m_text;
    bool m_loading = false;
};

// The record's uid with a copy button; in debug mode also its creation and change times.
class ZEInfoID : public QmInfoPanel
{
    Q_OBJECT
public:
    explicit ZEInfoID(QWidget *parent = nullptr, QObject *library = nullptr);
    QLabel *uidLabel() const { return m_uid; }
    QLabel *createdLabel() const { return m_created; }
    QLabel *updatedLabel() const { return m_updated; }
    void copyID();

protected:
    void refresh() override;

private:
    QLabel *m_uid;
    QLabel *m_created;
    QLabel *m_updated;
};

// The document's main fields as pretty-printed JSON with sorted keys.
class ZEInfoDebug : public QmInfoPanel
{
    Q_OBJECT
public:
    explicit ZEInfoDebug(QWidget *parent = nullptr, QObject *library = nullptr);
    // The JSON text; empty without a document.
    QString info() const;
    QPlainTextEdit *textView() const { return m_text; }

protected:
    void refresh() override;

private:
    QPlainTextEdit *m_text;
};
