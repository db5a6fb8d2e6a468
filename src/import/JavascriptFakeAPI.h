#pragma once

#include <QByteArray>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <optional>

// The script sides of sample libraries: the sample-content script ("dump03", context "js-fake")
// and the e-invoice script's PDF drawing ("dump01", context "js-einvoice"). Both block the calling
// thread until the script answered (at most the script engine's time-out); call them off the GUI
// thread.

// The sample content for `count` documents: {"items": change records, "pdf": entries}; amounts
// come back as Decimal, day numbers and seconds as integers. None when the script failed.
std::optional<QVariantMap> qmCreateFakeContent(qint64 count, const QString &language, const QVariantList &taxRates,
                                               const QString &currency);
// The PDF of one "pdf" entry; none when the script failed or gave no PDF.
std::optional<QByteArray> qmPdfFromJson(const QVariantMap &entry);

// Installs both as the library's sample-content provider and PDF renderer. GUI thread, at start-up.
void qmInstallSampleDataScripts();
