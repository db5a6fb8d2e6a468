#pragma once

// Installs the exchange-rate updater: the data model's hook (a document's currency, gross or date
// changed) fetches in the background; the import's cache-only call reads the caches. The server
// and its token are the defaults "ExchangeRateHost" and "ExchangeRateToken"; without them no rate
// is fetched (a warning per request).
void qmInstallExchangeRates();
