// Library > Save a Copy…: a full copy and one of the current state only; each copy opens and holds
// every value of the source.

#include "Journey.h"
#include "JourneyScreens.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QMainWindow>
#include <QPointer>
#include <QPushButton>

using namespace journey;

namespace
{
// What a copy must keep of each document.
const QStringList kValues = { QStringLiteral("title"), QStringLiteral("gross"), QStringLiteral("tax"),
    QStringLiteral("amount"), QStringLiteral("currencyCode"), QStringLiteral("date"), QStringLiteral("paymentDate"),
    QStringLiteral("dueDate"), QStringLiteral("contact"), QStringLiteral("category"), QStringLiteral("tagsJson"),
    QStringLiteral("taxDetailsJson"), QStringLiteral("confirmed"), QStringLiteral("credit"), QStringLiteral("star"),
    QStringLiteral("notes"), QStringLiteral("reference"), QStringLiteral("iban"), QStringLiteral("doctype"),
    QStringLiteral("archived") };

// Compares in one direction only, from the source to the copy: what exists in the copy alone is
// not reported. An empty list means that each live document, contact, category and tag of the
// source was found under the same key with equal values.
QStringList differences(const QMap<QString, QVariantMap> &source, const QMap<QString, QVariantMap> &copy)
{
    QStringList out;
    for (auto it = source.begin(); it != source.end(); ++it) {
        const QString entity = it->value(QStringLiteral("_entity")).toString();
        if (entity != QLatin1String("DocumentSchema") && entity != QLatin1String("ContactSchema")
            && entity != QLatin1String("CategorySchema") && entity != QLatin1String("TagSchema"))
            continue;
        // Entities deleted in the source are passed over, so a copy may hold them or drop them.
        if (it->value(QStringLiteral("deleted_")).toBool())
            continue;
        if (!copy.contains(it.key())) {
            out << QStringLiteral("%1 %2 is missing").arg(entity, it.key());
            continue;
        }
        const QVariantMap &c = copy[it.key()];
        for (const QString &key : kValues) {
            // One list of keys serves all four kinds of entity, so a key the source entity lacks
            // is skipped. A key missing only in the copy yields an invalid QVariant, which differs
            // from the source's value and is reported.
            if (!it->contains(key))
                continue;
            if (it->value(key) != c.value(key))
                out << QStringLiteral("%1 %2 %3: %4 in the source, %5 in the copy")
                           .arg(entity, it.key(), key, it->value(key).toString(), c.value(key).toString());
        }
        // Looked at after an entity's values are compared, so its differences are listed in full:
        // with 20 entries the loop goes on, with 21 it ends.
        if (out.size() > 20)
            break;
    }
    return out;
}

// Library > Save a Copy…, filled in and confirmed; answers the copy's folder.
QString saveCopy(QMainWindow *window, const QString &name, bool currentStateOnly)
{
    const QString folder = home() + QStringLiteral("/Copies");
    QDir().mkpath(folder);
    clickMenu(window, { shown(QStringLiteral("library.menu.library")), shown(QStringLiteral("library.menu.saveCopy")) });
    // The dialog deletes itself when it closes.
    QPointer<QWidget> dialog = shownWindow(shown(QStringLiteral("save.copy.title")));
    // GoogleTest's ASSERT macros need a function returning void. This one returns a string, so it
    // records failures with EXPECT and answers an empty path, which the caller asserts against.
    EXPECT_TRUE(dialog) << "no Save a Copy dialog";
    if (!dialog)
        return {};
    replaceText(fieldForLabel(dialog, shown(QStringLiteral("s.nameLabel"))), name);
    replaceText(fieldForLabel(dialog, shown(QStringLiteral("s.locationLabel"))), folder);
    auto *strip = qobject_cast<QCheckBox *>(fieldForLabel(dialog, shown(QStringLiteral("s.stripHistory"))));
    EXPECT_TRUE(strip);
    // A click toggles the box, so it is made only when the state differs from the one wanted: a
    // checked box with currentStateOnly false is clicked, an unchecked one is left alone.
    if (strip && strip->isChecked() != currentStateOnly)
        click(strip);
    auto *buttons = dialog->findChild<QDialogButtonBox *>();
    QPushButton *ok = buttons ? buttons->button(QDialogButtonBox::Ok) : nullptr;
    EXPECT_TRUE(ok && ok->isEnabled());
    if (ok)
        click(ok);
    // Written once its folder holds the library's info and the dialog is gone.
    QString copy;
    // Both copies go into the same folder, so the name's prefix tells them apart: while "Stand" is
    // awaited, the finished "Voll" is not taken for it.
    EXPECT_TRUE(waitUntil([&] {
        for (const QFileInfo &entry : QDir(folder).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot))
            if (entry.fileName().startsWith(name) && QFileInfo::exists(entry.filePath() + QStringLiteral("/info.json")))
                copy = entry.filePath();
        // The QPointer turns null when the dialog is deleted, so it is tested before isVisible is
        // called on it.
        return !copy.isEmpty() && (!dialog || !dialog->isVisible());
    }, 3 * kWait)) << "the copy was not written";
    return copy;
}
} // namespace

// The source is captured once and serves as the yardstick for both copies, the full one first.
// Each round saves through the window, then reads the copy from its folder without opening it in
// the program.
TEST(Journey, Copies)
{
    QMainWindow *window = nullptr;
    QMap<QString, QVariantMap> source;
    step(QStringLiteral("the sample library is ready"), [&] {
        window = sampleLibraryReady(&source);
        ASSERT_TRUE(window);
    });
    for (const bool currentStateOnly : { false, true }) {
        const QString name = currentStateOnly ? QStringLiteral("Stand") : QStringLiteral("Voll");
        QString copy;
        step(QStringLiteral("Save a Copy (%1)").arg(currentStateOnly ? QStringLiteral("current state only") : QStringLiteral("full")), [&] {
            // The copy is written by the library the window shows: the source comes back first.
            window = libraryWindow();
            ASSERT_TRUE(window);
            copy = saveCopy(window, name, currentStateOnly);
            ASSERT_FALSE(copy.isEmpty());
        });
        step(QStringLiteral("the copy holds every value of the source (%1)").arg(name), [&] {
            // The copy is complete once it holds as many documents as the source.
            QMap<QString, QVariantMap> copied;
            // The result of the wait is not checked: if the documents never arrive, the comparison
            // below fails and names what is missing.
            waitUntil([&] {
                copied = readLibrary(copy, {}, true);
                return liveDocuments(copied).size() >= liveDocuments(source).size();
            }, 3 * kWait);
            // Read afresh after the wait, so the comparison does not rest on the last polling
            // read.
            copied = readLibrary(copy);
            const QStringList diff = differences(source, copied);
            EXPECT_TRUE(diff.isEmpty()) << diff.join(QLatin1Char('\n'));
            // Catches surplus documents, which neither the wait (it accepts more than the source
            // has) nor differences() would notice.
            EXPECT_EQ(liveDocuments(copied).size(), liveDocuments(source).size());
        });
    }
}
