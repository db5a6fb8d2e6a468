/*
 * Turns text keys into interface texts, using one process-wide set of tables that a recursive
 * mutex guards and that is loaded on first use. A lookup tries the current language, then English;
 * localize() builds on it and hands the given text back when there is no entry. The widget walkers
 * apply localize() to what a widget shows, write the result back in place and recurse into
 * actions, menus and children. The format helpers and the Qt translator go through the same
 * lookups, so tr() texts and dotted keys share their tables.
 */
#include "uikit/ZELocalization.h"

#include "foundation/VelKit.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QCoreApplication>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QHeaderView>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeWidget>

#include <mutex>

// Stays outside any namespace, because Q_INIT_RESOURCE declares a function that the linker has to
// find in the global one.
static void initUikitResources()
{
    Q_INIT_RESOURCE(uikit);
}

namespace
{

struct Tables {
    // Recursive: reading a table may translate a system error text, which comes back through the
    // translator on the same thread.
    std::recursive_mutex lock;
    bool loaded = false;
    // Lower-case language part such as "de"; empty until setLanguage() or the first load picks
    // one.
    QString language;
    QHash<QString, QHash<QString, QString>> byLanguage;
};

Tables &tables()
{
    static Tables t;
    return t;
}

QHash<QString, QString> readTable(const QString &language)
{
    return ZELocalization::readTableFile(QStringLiteral(":/uikit/translations/%1.json").arg(language));
}

// Cuts at the first underscore, then at the first hyphen: "de_CH" and "de-AT" both give "de", and
// "EN" gives "en".
QString languagePart(const QString &name)
{
    return name.section(QLatin1Char('_'), 0, 0).section(QLatin1Char('-'), 0, 0).toLower();
}

// Caller holds the lock.
void ensureLoaded(Tables &t)
{
    if (t.loaded)
        return;
    // Set before the files are read, so a lookup that comes back on this thread during the loading
    // returns here instead of starting it again.
    t.loaded = true;
    initUikitResources();
    t.byLanguage[QStringLiteral("en")].insert(readTable(QStringLiteral("en")));
    // A language chosen by setLanguage() before the first load is kept; only without one does the
    // default locale decide.
    if (t.language.isEmpty())
        t.language = languagePart(QLocale().name());
    // A language without a readable file still gets a table, an empty one, so its lookups fall
    // through to English.
    if (t.language != QLatin1String("en"))
        t.byLanguage[t.language].insert(readTable(t.language));
}

} // namespace

QString ZELocalization::localizedString(const QString &key)
{
    if (key.isEmpty())
        return {};
    Tables &t = tables();
    std::lock_guard guard(t.lock);
    ensureLoaded(t);
    auto lang = t.byLanguage.constFind(t.language);
    if (lang != t.byLanguage.cend()) {
        auto hit = lang->constFind(key);
        if (hit != lang->cend())
            return *hit;
    }
    const auto &english = t.byLanguage[QStringLiteral("en")];
    auto hit = english.constFind(key);
    return hit != english.cend() ? *hit : QString();
}

QString ZELocalization::localize(const QString &text)
{
    if (text.isEmpty())
        return text;
    QString entry = localizedString(text);
    if (entry.isNull())
        return text;
    // Only entries found in a table are changed: an entry "Open..." comes out as "Open…", while a
    // literal text without an entry keeps its dots.
    entry.replace(QStringLiteral("..."), QStringLiteral("…"));
    return entry;
}

void ZELocalization::setLanguage(const QString &language)
{
    Tables &t = tables();
    std::lock_guard guard(t.lock);
    const QString lang = languagePart(language);
    // Before the first load the language is set first, so that ensureLoaded() reads the chosen
    // table and not the one of the default locale.
    if (!t.loaded) {
        t.language = lang;
        ensureLoaded(t);
        return;
    }
    t.language = lang;
    if (lang != QLatin1String("en") && !t.byLanguage.contains(lang))
        t.byLanguage[lang].insert(readTable(lang));
}

QString ZELocalization::language()
{
    Tables &t = tables();
    std::lock_guard guard(t.lock);
    ensureLoaded(t);
    return t.language;
}

void ZELocalization::addEntries(const QString &language, const QHash<QString, QString> &entries)
{
    Tables &t = tables();
    std::lock_guard guard(t.lock);
    ensureLoaded(t);
    t.byLanguage[languagePart(language)].insert(entries);
}

void ZELocalization::removeEntries(const QString &language, const QStringList &keys)
{
    Tables &t = tables();
    std::lock_guard guard(t.lock);
    auto table = t.byLanguage.find(languagePart(language));
    if (table == t.byLanguage.end())
        return;
    for (const QString &key : keys)
        table->remove(key);
}

QStringList ZELocalization::englishKeys()
{
    return keys(QStringLiteral("en"));
}

QStringList ZELocalization::keys(const QString &language)
{
    Tables &t = tables();
    std::lock_guard guard(t.lock);
    ensureLoaded(t);
    const QString lang = languagePart(language);
    // Reads the table of a language that isn't in memory yet without making that language the
    // current one.
    if (!t.byLanguage.contains(lang))
        t.byLanguage[lang].insert(readTable(lang));
    QStringList result = t.byLanguage[lang].keys();
    // QHash has no defined order, so the keys are sorted to give callers a stable list.
    result.sort();
    return result;
}

void ZELocalization::localize(QAction *action)
{
    if (!action)
        return;
    if (!action->isSeparator())
        action->setText(localize(action->text()));
    // Comes after setText(): an action without a tool tip of its own answers with its text, which
    // is translated by now and normally passes through unchanged.
    action->setToolTip(localize(action->toolTip()));
    action->setStatusTip(localize(action->statusTip()));
    if (QMenu *menu = action->menu())
        localize(menu);
}

void ZELocalization::localize(QMenu *menu)
{
    if (!menu)
        return;
    menu->setTitle(localize(menu->title()));
    const auto actions = menu->actions();
    for (QAction *action : actions)
        localize(action);
}

void ZELocalization::localizeHeaders(QAbstractItemModel *model)
{
    if (!model)
        return;
    for (Qt::Orientation orientation : { Qt::Horizontal, Qt::Vertical }) {
        const int count = orientation == Qt::Horizontal ? model->columnCount() : model->rowCount();
        for (int i = 0; i < count; ++i) {
            const QVariant title = model->headerData(i, orientation, Qt::DisplayRole);
            // Titles that aren't strings stay as they are, for instance the section numbers that
            // Qt's default headerData() answers.
            if (title.typeId() != QMetaType::QString)
                continue;
            const QString translated = localize(title.toString());
            // A title without a translation isn't written back, which spares the model a change
            // that its views would have to react to.
            if (translated != title.toString())
                model->setHeaderData(i, orientation, translated, Qt::DisplayRole);
        }
    }
}

void ZELocalization::localize(QWidget *widget)
{
    if (!widget)
        return;
    widget->setToolTip(localize(widget->toolTip()));
    if (widget->isWindow())
        widget->setWindowTitle(localize(widget->windowTitle()));

    if (auto *edit = qobject_cast<QLineEdit *>(widget)) {
        edit->setPlaceholderText(localize(edit->placeholderText()));
        // A key as object name names the field's text, whatever text it was given.
        const QString byName = localizedString(edit->objectName());
        // The lookup by name only tells whether the name is a key; localize() then fetches the
        // text again to get the ellipsis replaced. An empty object name has no entry, so the
        // field's own text is used.
        edit->setText(byName.isNull() ? localize(edit->text()) : localize(edit->objectName()));
    } else if (auto *plain = qobject_cast<QPlainTextEdit *>(widget)) {
        plain->setPlaceholderText(localize(plain->placeholderText()));
    } else if (auto *button = qobject_cast<QAbstractButton *>(widget)) {
        auto *tool = qobject_cast<QToolButton *>(button);
        const bool iconOnly = tool && tool->toolButtonStyle() == Qt::ToolButtonIconOnly;
        if (!iconOnly && !button->text().isEmpty())
            button->setText(localize(button->text()));
        if (tool && tool->menu())
            localize(tool->menu());
    } else if (auto *label = qobject_cast<QLabel *>(widget)) {
        const QString byName = localizedString(label->objectName());
        label->setText(byName.isNull() ? localize(label->text()) : localize(label->objectName()));
    } else if (auto *box = qobject_cast<QGroupBox *>(widget)) {
        box->setTitle(localize(box->title()));
    } else if (auto *tabs = qobject_cast<QTabWidget *>(widget)) {
        for (int i = 0; i < tabs->count(); ++i)
            tabs->setTabText(i, localize(tabs->tabText(i)));
    } else if (auto *tree = qobject_cast<QTreeWidget *>(widget)) {
        // The tree widget is tested before the general item view, which it derives from, because
        // its titles live in a header item.
        if (QTreeWidgetItem *header = tree->headerItem())
            for (int i = 0; i < header->columnCount(); ++i)
                header->setText(i, localize(header->text(i)));
    } else if (auto *view = qobject_cast<QAbstractItemView *>(widget)) {
        localizeHeaders(view->model());
    }
    // Combo boxes keep their item titles (they are values, not labels).

    if (auto *menu = qobject_cast<QMenu *>(widget)) {
        localize(menu);
    } else {
        const auto actions = widget->actions();
        for (QAction *action : actions)
            localize(action);
    }

    // Direct children are enough, since each call goes one level deeper; a recursive search here
    // would translate the inner widgets several times.
    const auto children = widget->findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
    for (QWidget *child : children)
        localize(child);
}

QString qmLocalized(const QString &key)
{
    return ZELocalization::localize(key);
}

namespace
{
QString formatArgument(const QVariant &value)
{
    const QLocale locale;
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return locale.toString(value.toLongLong());
    case QMetaType::Double:
    case QMetaType::Float:
        return locale.toString(value.toDouble());
    default:
        return value.toString();
    }
}
} // namespace

// Builds the result in one pass, so a "%1" inside an argument's text isn't expanded again. With
// the arguments 5 and "kg", the format "%2: %1%%" gives "kg: 5%".
QString qmLocalizedFormat(const QString &key, const QVariantList &arguments)
{
    const QString format = qmLocalized(key);
    QString result;
    // Counts the "%@" places only. Numbered places don't move it, so "%1 %@" uses the first
    // argument twice.
    qsizetype next = 0;
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format.at(i);
        // A percent sign at the very end has nothing to introduce and is kept as text.
        if (c != QLatin1Char('%') || i + 1 >= format.size()) {
            result += c;
            continue;
        }
        const QChar n = format.at(i + 1);
        if (n == QLatin1Char('@')) {
            // A "%@" without an argument left vanishes, whereas a number beyond the arguments
            // stays visible as written.
            result += next < arguments.size() ? formatArgument(arguments.at(next)) : QString();
            ++next;
            ++i;
        } else if (n.isDigit() && n != QLatin1Char('0')) {
            // Takes all digits that follow: "%12" means the twelfth argument, index 11, and not
            // the first one followed by a 2.
            qsizetype end = i + 1;
            while (end < format.size() && format.at(end).isDigit())
                ++end;
            const qsizetype index = format.mid(i + 1, end - i - 1).toLongLong() - 1;
            result += index < arguments.size() ? formatArgument(arguments.at(index)) : format.mid(i, end - i);
            // Stops on the last digit, because the loop's own increment then steps past the place.
            i = end - 1;
        } else if (n == QLatin1Char('%')) {
            result += c;
            ++i;
        } else {
            result += c;
        }
    }
    return result;
}

QString qmLocalizedFallback(const QString &key, const QString &fallback)
{
    const QString text = ZELocalization::localizedString(key);
    return text.isNull() || text == key ? fallback : ZELocalization::localize(key);
}

int ZELocalization::localizeMarkedObjects(QObject *root)
{
    if (!root)
        return 0;
    // A marked object ends the descent and counts as one, however many marked objects lie inside
    // it. The menu is tested before the widget because QMenu is a QWidget too, and its own walker
    // covers the title and actions.
    if (root->property(kLocalizeProperty).isValid()) {
        // Everything inside is translated with it.
        if (auto *menu = qobject_cast<QMenu *>(root))
            localize(menu);
        else if (auto *widget = qobject_cast<QWidget *>(root))
            localize(widget);
        else if (auto *action = qobject_cast<QAction *>(root))
            localize(action);
        return 1;
    }
    int marked = 0;
    for (QObject *child : root->children())
        marked += localizeMarkedObjects(child);
    return marked;
}

void ZELocalization::setLocalizeName(QObject *object)
{
    if (!object)
        return;
    object->setProperty(kLocalizeProperty, true);
    localizeMarkedObjects(object);
}

QHash<QString, QString> ZELocalization::readTableFile(const QString &path)
{
    QHash<QString, QString> table;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return table;
    // Text that isn't valid JSON, or whose top level isn't an object, gives an empty object here
    // and so an empty table.
    const QJsonObject object = QJsonDocument::fromJson(file.readAll()).object();
    for (auto it = object.begin(); it != object.end(); ++it)
        table.insert(it.key(), it.value().toString());
    return table;
}

namespace
{
// Whether the language uses its "one" form for n (the languages of the tables and their neighbours).
bool usesOneForm(const QString &language, int n)
{
    // French and Portuguese use the "one" form for zero as well, so n = 0 picks it there but not
    // in English.
    if (language == QLatin1String("fr") || language == QLatin1String("pt"))
        return n == 0 || n == 1;
    return n == 1;
}
} // namespace

QString ZELocalizationTranslator::translate(const char *, const char *sourceText, const char *, int n) const
{
    if (!sourceText || !*sourceText)
        return {};
    const QString key = QString::fromUtf8(sourceText);
    // Qt passes -1 for a text without a count, which skips the plural step. For the key "files"
    // and n = 1 the entry "files.one" is tried first, then plain "files".
    if (n >= 0 && usesOneForm(ZELocalization::language(), n)) {
        const QString one = ZELocalization::localizedString(key + QStringLiteral(".one"));
        if (!one.isNull())
            return one;
    }
    return ZELocalization::localizedString(key);
}

void ZELocalization::installTranslator()
{
    static bool installed = false;
    auto *app = QCoreApplication::instance();
    // Without an application object the flag stays unset, so a later call can still install the
    // translators.
    if (installed || !app)
        return;
    installed = true;
    // Installed first, searched last: our tables come before Qt's texts.
    auto *qt = new QTranslator(app);
    // The language is read once, at this point: a later setLanguage() changes what the key tables
    // answer, but not these Qt texts. It therefore has to be chosen before this call.
    if (qt->load(QLocale(language()), QStringLiteral("qtbase"), QStringLiteral("_"),
            QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(qt);
    else
        delete qt;
    QCoreApplication::installTranslator(new ZELocalizationTranslator(app));
    vel::setTextLookup([](const QString &key) { return ZELocalization::localizedString(key); });
}
