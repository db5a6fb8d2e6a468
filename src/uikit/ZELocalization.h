#pragma once

#include <QHash>
#include <QString>
#include <QTranslator>
#include <QVariantList>

class QAction;
class QObject;
class QMenu;
class QWidget;
class QAbstractItemModel;

// Interface texts are dotted keys ("print.busy.cancel") looked up in a key table per language.
// The tables are JSON objects (key -> text) in the resources (:/uikit/translations/<lang>.json);
// a key missing from the current language falls back to English, and a text that is no key at all
// stays as it is, so untranslated or literal texts pass through unchanged.
//
// Thread: lookups may be made from any thread (the tables are guarded); the widget walkers are
// for the GUI thread only, like the widgets they change.
class ZELocalization
{
public:
    // The table's entry for key, or a null QString when neither the current language nor English
    // has one.
    static QString localizedString(const QString &key);
    // The entry with every "..." turned into "…", or text unchanged when there is no entry. The
    // empty text stays empty.
    static QString localize(const QString &text);

    // Selects the language ("de", "en", or a locale name like "de_CH", whose language part is
    // used). Unknown languages leave only the English table. Default: the system locale's language.
    static void setLanguage(const QString &language);
    static QString language();
    // Adds or replaces entries of one language's table (for plug-ins and tests).
    static void addEntries(const QString &language, const QHash<QString, QString> &entries);
    // Takes entries out again (what addEntries added for a test, so later lookups see the tables).
    static void removeEntries(const QString &language, const QStringList &keys);
    // A key table as the translation files hold it (a JSON object of key -> text); empty when the
    // file cannot be read.
    static QHash<QString, QString> readTableFile(const QString &path);
    // Every key of the English table (to check that other languages are complete).
    static QStringList englishKeys();
    static QStringList keys(const QString &language);

    // Walkers: translate in place every text a user sees. A widget: its tool tip, window title,
    // placeholder, the text of buttons (not of icon-only buttons or combo boxes), labels, group
    // boxes, line edits that carry a key as object name, tab titles, header titles of item views
    // whose model accepts them, the actions of the widget and its menus; then every child widget.
    static void localize(QWidget *widget);
    static void localize(QMenu *menu);
    static void localize(QAction *action);
    // Horizontal and vertical header titles of a model (models that refuse setHeaderData are left).
    static void localizeHeaders(QAbstractItemModel *model);

    // Interface files ask for translation by marking a widget or menu with the dynamic property
    // kLocalizeProperty (any value). After setupUi, one call translates each marked object of the
    // tree below root (root included) with localize() - a marked widget with everything inside it;
    // objects neither marked nor inside a marked one keep their texts. Answers how many were marked.
    static inline const char *const kLocalizeProperty = "localizeName";
    static int localizeMarkedObjects(QObject *root);
    // Marks an object in code as an interface file would, and translates it at once.
    static void setLocalizeName(QObject *object);

    // Installs on the application, once, Qt's own translations of the current language (standard
    // buttons and dialogs) and above them a ZELocalizationTranslator, so QCoreApplication::translate
    // (tr()) answers from these tables, and makes them vel::lc's lookup. GUI thread, after the
    // application object exists.
    static void installTranslator();
};

// Qt's translation hook over the key tables: the text to translate is the key, in any context.
// Answers the current language's entry (else the English one), or a null QString when the tables
// have none, so Qt shows the source text. Any thread, like the lookups.
class ZELocalizationTranslator : public QTranslator
{
public:
    using QTranslator::QTranslator;
    QString translate(const char *context, const char *sourceText, const char *disambiguation = nullptr,
        int n = -1) const override;
    bool isEmpty() const override { return false; }
};

// Shorthand for code: the translation of a dotted key (the key itself when there is none).
QString qmLocalized(const QString &key);
// The translation used as a format: "%1", "%2", ... take the arguments by number, and each "%@" the
// next argument in order. Numbers are written in the current locale (QLocale()), texts as they are.
QString qmLocalizedFormat(const QString &key, const QVariantList &arguments);
// The translation, or fallback when the table gives none: no entry, or an entry equal to the key.
QString qmLocalizedFallback(const QString &key, const QString &fallback);
