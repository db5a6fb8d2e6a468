/*
 * Builds the panes for export templates and observed folders. A single table, templates(), drives
 * the template pane: it yields the grid rows, the bindings and the defaults that reset() writes.
 * Edits travel through the binding of each field, whereas a reset writes straight to the library's
 * settings record. The folders pane shows a widget from a replaceable factory, or the built-in
 * one.
 */
#include "settings/library/LibrarySettingsPanes.h"

#include "library/ZEBelvoraLibrary.h"
#include "model/SettingsSchema.h"
#include "settings/folders/ZESettingsTrackedFolders.h"
#include "settings/library/AppHelpLabel.h"
#include "settings/library/QmSettingsRecord.h"
#include "uikit/ZELocalization.h"
#include "uikit/ZETokenField.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

// Each entry holds the record key, the title key, the object name of the reset button and a
// function that makes the default template. Built on the first call and shared afterwards, so
// references into it stay valid. The functions are stored, not their results, so a default is made
// when a reset asks for it.
const QList<ZESettingsExport::Template> &ZESettingsExport::templates()
{
    static const QList<Template> list = {
        { QStringLiteral("sTemplateExport"), QStringLiteral("s.templateExport"), QStringLiteral("doResetFileTemplate"),
            &defaultTokensExport },
        { QStringLiteral("sTemplatePDFTopLeft"), QStringLiteral("s.templatePDFTopLeft"),
            QStringLiteral("doResetTopLeftCorner"), &defaultTokensPDFTopLeft },
        { QStringLiteral("sTemplatePDFTopRight"), QStringLiteral("s.templatePDFTopRight"),
            QStringLiteral("doResetTopRightCorner"), &defaultTokensPDFTopRight },
        { QStringLiteral("sTemplatePDFBottomLeft"), QStringLiteral("s.templatePDFBottomLeft"),
            QStringLiteral("doResetBottomLeftCorner"), &defaultTokensPDFBottomLeft },
        { QStringLiteral("sTemplatePDFBottomRight"), QStringLiteral("s.templatePDFBottomRight"),
            QStringLiteral("doResetBottomRightCorner"), &defaultTokensPDFBottomRight },
        { QStringLiteral("sTemplateBankReason"), QStringLiteral("s.templateBankReason"), QStringLiteral("doResetReason"),
            &defaultTokensBankReason },
    };
    return list;
}

// Makes the sample row of tokens shown below the fields. Titles are translated when this runs,
// while the second argument of each token is a fixed string that must not be translated:
// "Reference" goes with "name" in any language.
ZETemplate ZESettingsExport::paletteTemplate()
{
    const auto t = [](const QString &title) { return qmLocalized(title); };
    const QList<ZETokenPtr> tokens = {
        std::make_shared<ZEToken>(t(QStringLiteral("Reference")), QStringLiteral("name")),
        std::make_shared<ZEToken>(t(QStringLiteral("Title")), QStringLiteral("title")),
        std::make_shared<ZETokenDate>(t(QStringLiteral("Date")), QStringLiteral("date")),
        std::make_shared<ZETokenAmount>(t(QStringLiteral("Amount")), QStringLiteral("gross")),
        std::make_shared<ZETokenNet>(t(QStringLiteral("Net")), QStringLiteral("qmNet")),
        std::make_shared<ZETokenTax>(t(QStringLiteral("Tax")), QStringLiteral("tax")),
        std::make_shared<ZETokenCurrency>(t(QStringLiteral("Currency")), QStringLiteral("currencyCode")),
        std::make_shared<ZEToken>(t(QStringLiteral("Contact")), QStringLiteral("contact")),
        std::make_shared<ZEToken>(t(QStringLiteral("Category")), QStringLiteral("category")),
        std::make_shared<ZETokenTags>(t(QStringLiteral("Tags")), QStringLiteral("tags")),
        std::make_shared<ZEToken>(t(QStringLiteral("Notes")), QStringLiteral("notes")),
        std::make_shared<ZETokenDate>(t(QStringLiteral("Payment Date")), QStringLiteral("paymentDate")),
        std::make_shared<ZETokenUID>(t(QStringLiteral("Unique ID")), QStringLiteral("uid")),
    };
    ZETemplate out;
    for (const ZETokenPtr &token : tokens) {
        // A space goes before each token except the first, so 13 tokens are joined by 12 spaces.
        if (!out.isEmpty())
            out.append(QStringLiteral(" "));
        out.append(token);
    }
    return out;
}

// Lays out one grid row per template with label, field and reset button, then the hint and the
// palette across all three columns. With six templates these take rows 0 to 5, the hint row 6 and
// the palette row 7.
ZESettingsExport::ZESettingsExport(ZEBelvoraLibrary *library, QmSettingsRecord *settings, QWidget *parent)
    : QmViewController(parent, library)
    , m_palette(new ZETokenSettingsReadOnlyField(this))
{
    setObjectName(QStringLiteral("ZESettingsExport"));
    auto *grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    int row = 0;
    for (const Template &t : templates()) {
        grid->addWidget(new QLabel(qmLocalized(t.titleKey), this), row, 0);
        auto *field = new ZETokenSettingsField(this);
        // The record key doubles as the object name, which is how field() finds the widget again;
        // keys must therefore stay unique in the table.
        field->setObjectName(t.key);
        field->setToolTip(tooltip());
        qmBindTemplate(field, settings, t.key);
        grid->addWidget(field, row, 1);
        auto *button = new QPushButton(qmLocalized(QStringLiteral("s.reset")), this);
        button->setObjectName(t.action);
        // Copies the key into the lambda, so each button resets its own template.
        connect(button, &QPushButton::clicked, this, [this, key = t.key] { reset(key); });
        grid->addWidget(button, row, 2);
        ++row;
    }
    auto *hint = new QLabel(tooltip(), this);
    hint->setWordWrap(true);
    hint->setForegroundRole(QPalette::PlaceholderText);
    grid->addWidget(hint, row++, 0, 1, 3);
    m_palette->setObjectName(QStringLiteral("tokenTemplateField"));
    m_palette->setLineWrapMode(QTextEdit::WidgetWidth);
    m_palette->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    m_palette->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Reserves room for three times the hinted height, for example 60 pixels for a hint of 20, as
    // the tokens wrap over several lines.
    m_palette->setMinimumHeight(3 * m_palette->sizeHint().height());
    m_palette->setObjectValue(paletteTemplate());
    grid->addWidget(m_palette, row, 0, 1, 3);
    // Gives extra width to the fields; labels and buttons keep the width they need.
    grid->setColumnStretch(1, 1);
}

// Answers null for a key that has no field.
ZETokenSettingsField *ZESettingsExport::field(const QString &key) const
{
    return findChild<ZETokenSettingsField *>(key);
}

QString ZESettingsExport::tooltip() const
{
    return qmLocalized(QStringLiteral("s.templateTooltip"));
}

// Writes the default into the record under the same key the field is bound to, leaving the widget
// itself alone. Does nothing when the library is of another type, closing or closed, or has no
// settings record, and an unknown key matches no entry.
void ZESettingsExport::reset(const QString &key)
{
    auto *library = qobject_cast<ZEBelvoraLibrary *>(this->library());
    if (!library || library->isClosingOrClosed())
        return;
    SettingsSchema *settings = library->settingsShare();
    if (!settings)
        return;
    for (const Template &t : templates())
        if (t.key == key)
            settings->setValue(key, t.defaultTemplate());
}

// Wraps the export pane in a help section, which is its parent and so deletes it along with this
// view.
TemplatesSettingsView::TemplatesSettingsView(ZEBelvoraLibrary *library, QmSettingsRecord *settings, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("TemplatesSettingsView"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *section = new AppHelpSection(QStringLiteral("s.tab.templates"), QStringLiteral("template"), true, this);
    m_controller = new ZESettingsExport(library, settings, section);
    section->addWidget(m_controller);
    layout->addWidget(section);
    layout->addStretch(1);
}

namespace
{
// A static inside a function is created on first use, so a factory can be set even during static
// initialization of other code. One factory serves all views.
ObservedFoldersSettingsView::PaneFactory &foldersFactory()
{
    static ObservedFoldersSettingsView::PaneFactory factory;
    return factory;
}
} // namespace

// Affects views constructed later; existing ones keep their pane. Passing an empty function brings
// back the built-in pane.
void ObservedFoldersSettingsView::setPaneFactory(PaneFactory factory)
{
    foldersFactory() = std::move(factory);
}

ObservedFoldersSettingsView::ObservedFoldersSettingsView(ZEBelvoraLibrary *library, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("ObservedFoldersSettingsView"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *section = new AppHelpSection(QStringLiteral("s.observedFolders"), QStringLiteral("observe"), true, this);
    auto *info = new QLabel(qmLocalized(QStringLiteral("s.observedFoldersInfo")), section);
    info->setWordWrap(true);
    info->setAlignment(Qt::AlignCenter);
    section->addWidget(info);
    // Calling an empty std::function would throw, hence the test first. A factory may also answer
    // null to decline, and the built-in pane is used then.
    QWidget *pane = foldersFactory() ? foldersFactory()(library) : nullptr;
    if (!pane)
        pane = new ZESettingsTrackedFolders(section, library);
    // A pane from the factory may come without a parent; this hands it to the section, which then
    // owns and deletes it. The built-in pane already has that parent.
    pane->setParent(section);
    // Keeps the pane at least 400 pixels high, since the stretch below would otherwise compete
    // with it for height.
    pane->setMinimumHeight(400);
    section->addWidget(pane);
    layout->addWidget(section);
    layout->addStretch(1);
}
