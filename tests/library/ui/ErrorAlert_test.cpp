#include "library/ui/ZEErrorAlertPresenter.h"

#include "TestSupport.h"
#include "library/ZEBelvoraLibrary.h"
#include "library/ui/ZELibraryUi.h"
#include "uikit/ZELocalization.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <thread>

namespace
{
QString tr(const char *key)
{
    return ZELocalization::localizedString(QString::fromLatin1(key));
}

class ErrorPresenter : public ::testing::Test
{
protected:
    void SetUp() override
    {
        qmInstallLibraryUi();
        qmSetErrorAlertHandler([this](const QmErrorAlert &alert) {
            alerts.append(alert);
            threads.append(QThread::currentThread());
        });
    }
    void TearDown() override { qmSetErrorAlertHandler(nullptr); }

    QList<QmErrorAlert> alerts;
    QList<QThread *> threads;
};
} // namespace

TEST_F(ErrorPresenter, ReadErrorsShowTheTitleAndTheirRecoveryText)
{
    struct Case {
        DocumentReadError error;
        const char *recovery; // key, or null for none
        const char *reason;
    };
    const Case cases[] = {
        { DocumentReadError::shouldNotOpen, nullptr, "library.error.shouldNotOpen" },
        { DocumentReadError::invalidFormat, nullptr, "library.error.invalidFormat" },
        { DocumentReadError::newerVersionRequired, "library.error.newerVersionRequired.recovery",
            "library.error.newerVersionRequired" },
        { DocumentReadError::internalDatabase, "library.error.internalDatabase.recovery",
            "library.error.internalDatabase" },
        { DocumentReadError::internalDatabaseNoRepair, "library.error.internalDatabase.recovery",
            "library.error.internalDatabaseNoRepair" },
        { DocumentReadError::workspaceNotCreated, nullptr, "library.error.workspaceNotCreated" },
    };
    for (const Case &c : cases) {
        const ZEPresentedError presented
            = qmAlertErrorFor(DocumentReadException(c.error, QStringLiteral("internal text")));
        const QString title = tr("library.error.title");
        ASSERT_FALSE(title.isEmpty());
        EXPECT_EQ(presented.description, title);
        EXPECT_EQ(presented.domain, QStringLiteral("DocumentReadError"));
        EXPECT_EQ(presented.code, int(c.error));
        EXPECT_EQ(presented.reason, tr(c.reason));
        EXPECT_FALSE(presented.reason.isEmpty()) << c.reason;
        if (c.recovery) {
            EXPECT_FALSE(tr(c.recovery).isEmpty());
            EXPECT_EQ(presented.alertText(), title + QStringLiteral("\n\n") + tr(c.recovery));
        } else {
            EXPECT_EQ(presented.alertText(), title) << "no empty line without a recovery text";
        }
    }
}

TEST_F(ErrorPresenter, OtherErrorsKeepDomainCodeAndText)
{
    const ZEPresentedError qm
        = qmAlertErrorFor(QmError(QStringLiteral("QmSyncError"), 7, QStringLiteral("The log is broken")));
    EXPECT_EQ(qm.domain, QStringLiteral("QmSyncError"));
    EXPECT_EQ(qm.code, 7);
    EXPECT_EQ(qm.alertText(), QStringLiteral("The log is broken"));
    EXPECT_EQ(qm.detailsText(), QStringLiteral("Domain: QmSyncError, Code: 7\nThe log is broken"));
    const ZEPresentedError plain = qmAlertErrorFor(std::runtime_error("disk full"));
    EXPECT_EQ(plain.domain, QStringLiteral("std::exception"));
    EXPECT_EQ(plain.alertText(), QStringLiteral("disk full"));
    ZEPresentedError withEmptyRecovery = plain;
    withEmptyRecovery.recovery = QString();
    EXPECT_EQ(withEmptyRecovery.alertText(), QStringLiteral("disk full"));
}

TEST_F(ErrorPresenter, SupportLinkCarriesDomainCodeAndDescriptionEncoded)
{
    const ZEPresentedError error
        = qmAlertErrorFor(QmError(QStringLiteral("My Domain"), 12, QStringLiteral("a&b #c+d ü")));
    const QmErrorAlert alert = qmErrorAlert(error);
    EXPECT_EQ(alert.title, tr("error.alert.title"));
    const QByteArray link = alert.supportURL.toEncoded();
    EXPECT_EQ(link,
        QByteArray("https://belvora.app/"
                   "support?error=Domain%3A%20My%20Domain%2C%20Code%3A%2012%0Aa%26b%20%23c%2Bd%20%C3%BC"));
    EXPECT_EQ(QUrl::fromPercentEncoding(link.mid(link.indexOf('=') + 1)), error.detailsText())
        << "the page reads the text back whole";
    EXPECT_TRUE(alert.helpURL.toString().startsWith(QStringLiteral("https://belvora.app/help")));
    EXPECT_FALSE(alert.helpURL.toString().contains(QLatin1Char('#')));
}

TEST_F(ErrorPresenter, AlertsComeLaterOnTheGuiThreadInCallOrder)
{
    qmShowErrorAlert(QmError(QStringLiteral("A"), 1, QStringLiteral("first")));
    EXPECT_TRUE(alerts.isEmpty()) << "never inside the caller's call";
    std::thread worker([] { qmShowErrorAlert(QmError(QStringLiteral("B"), 2, QStringLiteral("second"))); });
    worker.join();
    EXPECT_TRUE(alerts.isEmpty());
    ASSERT_TRUE(testsupport::waitUntil([&] { return alerts.size() == 2; }));
    EXPECT_EQ(alerts[0].text, QStringLiteral("first"));
    EXPECT_EQ(alerts[1].text, QStringLiteral("second"));
    EXPECT_EQ(threads[0], qApp->thread());
    EXPECT_EQ(threads[1], qApp->thread());
}
