#pragma once

#include <QStringList>
#include <QWidget>

#include <functional>

class QCompleter;
class QLineEdit;
class QStringListModel;

// A field of tags drawn as chips, followed by a line where the next tag is typed. Return, Tab or a
// comma turns the typed text into a chip (blank text makes none; a title already there is not
// added twice, compared exactly); Backspace in the empty line removes the last chip; a click on a
// chip's "×" removes it. A QCompleter offers the titles the completion provider answers for the
// typed text. Every change of the chips emits tagsEdited() with all titles in order.
// The field grows with its chips: contentHeight() is the height of its rows of chips.
// GUI thread only.
class ZETagsField : public QWidget
{
    Q_OBJECT

public:
    explicit ZETagsField(QWidget *parent = nullptr);

    void setTags(const QStringList &titles); // no tagsEdited()
    QStringList tags() const { return m_tags; }
    // Titles to offer for the typed prefix.
    void setCompletionProvider(std::function<QStringList(const QString &prefix)> provider);
    QCompleter *completer() const { return m_completer; }
    QLineEdit *lineEdit() const { return m_edit; }
    void setReadOnly(bool readOnly);

    // Makes a chip of the typed text now (as Return does).
    void commitTypedText();
    void removeTag(int index);
    int contentHeight() const { return m_contentHeight; }
    // The chip rectangles, in widget coordinates (for tests and hit testing).
    QList<QRect> chipRects() const { return m_chipRects; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

Q_SIGNALS:
    void tagsEdited(const QStringList &titles);
    void contentHeightChanged(int height);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    int layoutChips(int width, QList<QRect> *rects, QRect *editRect) const;
    void relayout();
    void updateCompletions(const QString &text);
    QString chipText(const QString &title) const;

    QStringList m_tags;
    QLineEdit *m_edit;
    QCompleter *m_completer;
    QStringListModel *m_model;
    std::function<QStringList(const QString &)> m_provider;
    QList<QRect> m_chipRects;
    int m_contentHeight = 0;
    bool m_readOnly = false;
};
