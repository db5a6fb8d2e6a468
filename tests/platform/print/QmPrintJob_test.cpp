#include "platform/print/QmPrintJob.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

// There is no printer on a build machine: a request for one that does not exist must fail with
// CUPS's reason, never report a queued job.
TEST(PrintJob, AnUnknownDestinationFailsWithAReason)
{
    testsupport::TempFolder tmp;
    const QString file = tmp.write("x.pdf", "%PDF-1.4\n%%EOF\n");
    const QmPrintResult result
        = qmPrintPdfFile("no-such-printer-belvora-test", file, "test", { 1, true, false });
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.jobId, 0);
    EXPECT_FALSE(result.error.isEmpty());
    EXPECT_FALSE(qmPrintDestinations().contains("no-such-printer-belvora-test"));
}
