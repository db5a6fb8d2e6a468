#include "uikit/QmViewController.h"

#include "uikit/ZELibraryHooks.h"
#include "uikit/ZEUikit.h"

#include "foundation/QmHelpers.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>

#include <gtest/gtest.h>

#include "LogCapture.h"

namespace
{

// Q_OBJECT, so the runtime reports the class's own name in descriptions.
class Recorder : public QmViewController
{
    Q_OBJECT
public:
    explicit Recorder(QStringList *log, QObject *library = nullptr)
        : QmViewController(nullptr, library)
        , log(log)
    {
    }
    ~Recorder() override { endLifecycle(); }
    QStringList *log;
    void setupViewController() override
    {
        log->append(QStringLiteral("setup:%1").arg(qmViewStateText(viewState())));
    }
    void setupViewVisible() override
    {
        log->append(QStringLiteral("visible:%1").arg(qmViewStateText(viewState())));
    }
    void cleanupViewVisible() override
    {
        log->append(QStringLiteral("cleanup:%1").arg(qmViewStateText(viewState())));
    }
    void addRepresentedObjectObservers() override
    {
        log->append(QStringLiteral("add:") + representedObject().toString());
    }
    void removeRepresentedObjectObservers() override
    {
        log->append(QStringLiteral("remove:") + representedObject().toString());
    }
};

TEST(ViewControllerTest, ShowHideShowRunsHooksInOrder)
{
    QStringList log;
    Recorder vc(&log);
    vc.show();
    vc.hide();
    vc.show();
    EXPECT_EQ(log, (QStringList { "setup:loaded", "visible:visible", "cleanup:visible", "visible:visible" }));
    EXPECT_EQ(vc.viewState(), QmViewState::visible);
    vc.hide();
}

TEST(ViewControllerTest, InvalidateEndsTheLifecycle)
{
    QStringList log;
    Recorder vc(&log);
    vc.viewWillAppear();
    vc.viewDidAppear();
    vc.invalidate();
    vc.invalidate();
    vc.viewWillAppear();
    vc.viewDidAppear();
    EXPECT_EQ(log, (QStringList { "setup:loaded", "visible:visible", "cleanup:visible" }));
    EXPECT_EQ(vc.viewState(), QmViewState::invalidated);

    QStringList quiet;
    Recorder hidden(&quiet);
    hidden.viewWillAppear(); // loaded
    quiet.clear();
    hidden.invalidate();
    EXPECT_TRUE(quiet.isEmpty());
}

TEST(ViewControllerTest, DidAppearWithoutWillAppearIsIgnored)
{
    QStringList log;
    Recorder vc(&log);
    LogCapture capture;
    vc.viewDidAppear();
    EXPECT_TRUE(capture.contains(QStringLiteral(" viewDidAppear unexpected state=initial")));
    EXPECT_TRUE(capture.messages().value(0).startsWith(QStringLiteral("#qmvc ")));
    EXPECT_EQ(vc.viewState(), QmViewState::initial);
    EXPECT_TRUE(log.isEmpty());
    vc.viewWillAppear();
    EXPECT_EQ(log, QStringList { "setup:loaded" });
    vc.viewWillDisappear(); // not visible: nothing
    EXPECT_EQ(log.size(), 1);
}

TEST(ViewControllerTest, DestroyingAVisibleControllerCleansUpOnce)
{
    QStringList log;
    LogCapture capture;
    {
        Recorder vc(&log);
        vc.viewWillAppear();
        vc.viewDidAppear();
        vc.setRepresentedObject(QStringLiteral("A"));
    }
    EXPECT_EQ(
        log, (QStringList { "setup:loaded", "visible:visible", "add:A", "cleanup:visible", "remove:A" }));

    // deleteLater runs the hooks while the object is whole, also without the subclass's call.
    struct Plain : QmViewController {
        QStringList *log = nullptr;
        void cleanupViewVisible() override { log->append(QStringLiteral("cleanup")); }
    };
    QStringList later;
    auto *plain = new Plain;
    plain->log = &later;
    plain->viewWillAppear();
    plain->viewDidAppear();
    QPointer<Plain> guard(plain);
    plain->deleteLater();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(guard.isNull());
    EXPECT_EQ(later, QStringList { "cleanup" });
}

TEST(ViewControllerTest, RepresentedObjectMovesObserversOnlyOnChange)
{
    QStringList log;
    Recorder vc(&log);
    vc.setRepresentedObject(QVariant());
    vc.setRepresentedObject(QStringLiteral("A"));
    vc.setRepresentedObject(QStringLiteral("A"));
    vc.setRepresentedObject(QStringLiteral("B"));
    vc.setRepresentedObject(QVariant());
    EXPECT_EQ(log, (QStringList { "add:A", "remove:A", "add:B", "remove:B" }));
}

TEST(ViewControllerTest, DescriptionsCountUpAndLibraryFallsBack)
{
    QStringList log;
    Recorder a(&log), b(&log);
    const int na = a.instanceDescription().section(QLatin1Char('.'), -1).toInt();
    const int nb = b.instanceDescription().section(QLatin1Char('.'), -1).toInt();
    EXPECT_EQ(nb, na + 1);
    EXPECT_EQ(a.instanceDescription(), QStringLiteral("Recorder.%1").arg(na));
    EXPECT_EQ(b.instanceDescription(), QStringLiteral("Recorder.%1").arg(na + 1));

    QObject open, own;
    ZELibraryHooks::setCurrentLibraryHook([&] { return &open; });
    EXPECT_EQ(a.library(), &open);
    Recorder made(&log, &own);
    EXPECT_EQ(made.library(), &own);
    a.setReferenceController(&made);
    EXPECT_EQ(a.library(), &own);
    ZELibraryHooks::reset();
    EXPECT_EQ(b.library(), nullptr);

    // A library made for the controller is held weakly: once it is gone the open one counts.
    auto *closing = new QObject;
    Recorder forClosing(&log, closing);
    EXPECT_EQ(forClosing.library(), closing);
    delete closing;
    ZELibraryHooks::setCurrentLibraryHook([&] { return &open; });
    EXPECT_EQ(forClosing.library(), &open);
    ZELibraryHooks::reset();
}

// Two contexts hand out two objects for one record; the program's identity test keeps the
// observers of a controller that is given the other one.
TEST(ViewControllerTest, SameRecordFromAnotherContextKeepsTheObservers)
{
    QObject fromMain, fromWorker, other;
    fromMain.setProperty("recordKey", 7);
    fromWorker.setProperty("recordKey", 7);
    other.setProperty("recordKey", 8);
    qmSetObjectIdentityResolver([](const QVariant &v) -> std::optional<QVariant> {
        if (QObject *o = v.value<QObject *>(); o && o->property("recordKey").isValid())
            return o->property("recordKey");
        return std::nullopt;
    });
    qmInstallUikit();
    QStringList log;
    {
        struct Named : Recorder {
            using Recorder::Recorder;
            void addRepresentedObjectObservers() override { log->append(QStringLiteral("add:") + key()); }
            void removeRepresentedObjectObservers() override { log->append(QStringLiteral("remove:") + key()); }
            QString key() const
            {
                QObject *o = representedObject().value<QObject *>();
                return o ? o->property("recordKey").toString() : QString();
            }
        };
        Named vc(&log);
        vc.setRepresentedObject(QVariant::fromValue(&fromMain));
        vc.setRepresentedObject(QVariant::fromValue(&fromWorker));
        EXPECT_EQ(vc.representedObject().value<QObject *>(), &fromWorker);
        vc.setRepresentedObject(QVariant::fromValue(&other));
        vc.setRepresentedObject(QVariant());
    }
    EXPECT_EQ(log, (QStringList { "add:7", "remove:7", "add:8", "remove:8" }));
    qmSetObjectIdentityResolver(nullptr);
    QmViewControllerBase::setSameObjectTest(nullptr);
}

TEST(ViewControllerTest, StateRawValues)
{
    QmViewState state;
    const char *texts[] = { "initial", "loaded", "visible", "hidden", "invalidated" };
    for (int raw = 0; raw < 5; ++raw) {
        ASSERT_TRUE(qmViewStateFromRaw(raw, &state));
        EXPECT_EQ(int(state), raw);
        EXPECT_EQ(qmViewStateText(state), QLatin1String(texts[raw]));
    }
    EXPECT_FALSE(qmViewStateFromRaw(5, &state));
    EXPECT_FALSE(qmViewStateFromRaw(-1, &state));
}

} // namespace

#include "QmViewController_test.moc"
