// The user pastes a document's bytes (a PDF or a picture copied in another program) and the program
// ends while it imports them. Started by the app tests (QuitDuringImport), which end this program
// from outside once the import is under way, start the program again and read the library back.

#include "Journey.h"
#include "JourneyScreens.h"

#include "app/ZEAppDelegate.h"
#include "foundation/QmLogger.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QMainWindow>
#include <QMimeData>
#include <QSaveFile>
#include <QThread>

#include <atomic>

using namespace journey;

namespace
{

// Holds the import thread at the line, after the import's busy document exists, until the library
// closes; then tells the test through the file.
class HoldAtLine : public QmLogHandler
{
public:
    HoldAtLine(QString prefix, QString mark)
        : m_prefix(std::move(prefix))
        , m_mark(std::move(mark))
    {
    }
    void log(QmLogLevel, const char *, const char *, qint64, const QString &, const QString &message,
        const QVariant &) override
    {
        if (QThread::currentThread() == qApp->thread()) {
            if (message.startsWith(QLatin1String("#lib state:"))
                && message.endsWith(QLatin1String("closing")))
                m_closing = true;
            return;
        }
        if (!message.startsWith(m_prefix) || m_held.exchange(true))
            return;
        QSaveFile mark(m_mark);
        if (mark.open(QIODevice::WriteOnly) && mark.write("held") == 4)
            mark.commit();
        for (int i = 0; i < 6000 && !m_closing; ++i)
            QThread::msleep(50);
    }

private:
    const QString m_prefix;
    const QString m_mark;
    std::atomic<bool> m_held { false };
    std::atomic<bool> m_closing { false };
};

} // namespace

TEST(JourneyPeer, PasteUntilTheProgramEnds)
{
    const QString source = qEnvironmentVariable("JOURNEY_PASTE_FILE");
    if (source.isEmpty())
        GTEST_SKIP() << "started by the app tests";
    QFile file(source);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // Without a mark to write, the import runs to its end and the program quits as the user quits it.
    const QString mark = qEnvironmentVariable("JOURNEY_HELD_MARK");
    const auto hold = std::make_shared<HoldAtLine>(QStringLiteral("#import Process "), mark);
    if (!mark.isEmpty())
        QmLogHub::shared().addHandler(hold);

    QMainWindow *window = libraryWindow();
    ASSERT_NE(window, nullptr) << "no library window";

    auto *data = new QMimeData;
    data->setData(qEnvironmentVariable("JOURNEY_PASTE_TYPE"), bytes);
    QApplication::clipboard()->setMimeData(data);

    // The library is empty: no list to paste into, the Edit menu's Paste.
    clickMenu(
        window, { shown(QStringLiteral("library.menu.edit")), shown(QStringLiteral("library.menu.paste")) });
    if (mark.isEmpty()) {
        JOURNEY_WAIT(documentView(window) && documentRows(window).size() == 1 && importsFinished(window),
            "the pasted document");
        return;
    }
    // Ended from outside: the desktop's termination signal quits as the program quits; a kill ends it here.
    waitUntil([] { return delegate().isTerminating(); }, 300000);
    QmLogHub::shared().removeHandler(hold.get());
}
