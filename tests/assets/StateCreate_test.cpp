/*
 * Runs tables of inputs and expected results against the rules for creating a library: password
 * and confirmation, strength scoring, tax rates, library names and the destination. StateCreate
 * holds the password fields that the validity check and the meter text read, while the other rules
 * are free functions taking plain values. Only the destination test touches the disk, because a
 * link has to exist to be followed.
 */
#include "assets/create/StateCreate.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

TEST(StateCreate, PasswordValidityAndThePasswordUsed)
{
    const struct {
        const char *name;
        bool encrypt;
        QString password, confirm;
        bool valid;
    } cases[] = {
        {"off, typed anyway", false, "a", "b", true},
        {"one character twice", true, "a", "a", true},
        {"different", true, "a", "b", false},
        {"both empty", true, "", "", false},
        {"confirmation empty", true, "a", "", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        StateCreate state;
        state.useEncryption = c.encrypt;
        state.password = c.password;
        state.passwordConfirm = c.confirm;
        EXPECT_EQ(state.isPasswordValid(), c.valid);
        // The password is returned whenever encryption is on, even if the confirmation differs, so
        // has_value() says nothing about validity.
        EXPECT_EQ(state.effectivePassword().has_value(), c.encrypt);
    }
}

TEST(StateCreate, PasswordStrengthInHundredthsAndItsBand)
{
    const struct {
        QString password;
        int strength;
        QmPasswordStrengthBand band;
    } cases[] = {
        {"", 0, QmPasswordStrengthBand::weak},
        {"a", 20, QmPasswordStrengthBand::weak},
        {"ab", 25, QmPasswordStrengthBand::fair}, // the lower bound belongs to the band
        {"abc", 30, QmPasswordStrengthBand::fair},
        {"abcdef", 45, QmPasswordStrengthBand::fair},
        {"abcdefghijklmnop", 45, QmPasswordStrengthBand::fair}, // one case alone never passes Fair
        {"Abcd", 50, QmPasswordStrengthBand::good},
        {"0123456789", 50, QmPasswordStrengthBand::good},
        {"abc1", 55, QmPasswordStrengthBand::good},
        {"Ab1!efgh", 100, QmPasswordStrengthBand::strong},
        {QString::fromUtf8("e\xCC\x81"), 40, QmPasswordStrengthBand::fair}, // decomposed: one character
    };
    // The rows fit 5 points per character up to 30, plus 15 each for lower and upper case and 20
    // each for digits and symbols. "abc1" gives 20 + 15 + 20 = 55, while six and sixteen
    // lower-case letters both stop at 30 + 15 = 45.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.password.toStdString());
        EXPECT_EQ(qmPasswordStrength(c.password), c.strength);
        EXPECT_EQ(qmPasswordStrengthBand(qmPasswordStrength(c.password)), c.band);
    }
    StateCreate state;
    state.password = "abc";
    EXPECT_EQ(qmPasswordMeterTextKey(state), "s.passwordStrengthFair") << "confirmation not typed yet";
    state.passwordConfirm = "abd";
    EXPECT_EQ(qmPasswordMeterTextKey(state), "s.passwordMismatch");
}

TEST(StateCreate, TaxRateInput)
{
    const struct {
        QString input;
        std::optional<QString> key;
        double rate;
    } cases[] = {
        {"7,7%", QString("7.7"), 7.7},
        {"19", QString("19"), 19},
        {" 5.5 % ", QString("5.5"), 5.5},
        {"100", QString("100"), 100},
        {"7.77777", QString("7.7778"), 7.7778},
        {"0", std::nullopt, 0},
        {"150", std::nullopt, 0},
        {"-5", std::nullopt, 0},
        {"1e1", std::nullopt, 0},
        {"abc", std::nullopt, 0},
        {"", std::nullopt, 0},
    };
    // A comma is read as a decimal point, and a percent sign and outer spaces are dropped, so
    // "7,7%" gets the key "7.7". Rates are rounded to four decimals; zero, negatives, values above
    // 100 and exponents are refused.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.input.toStdString());
        // Starting with one entry shows that a refused input adds nothing, whereas an accepted one
        // makes two.
        TaxRateTable table{{"16", TaxRate{16}}};
        EXPECT_EQ(qmAddTaxRate(table, c.input), c.key);
        EXPECT_EQ(table.size(), c.key ? 2 : 1);
        if (c.key)
            EXPECT_DOUBLE_EQ(table.value(*c.key).rate, c.rate);
    }
    TaxRateTable table{{"19", TaxRate{19}}};
    // The key is the normalised number, not the typed text, so "19,0" and "19" meet in one entry.
    EXPECT_EQ(qmAddTaxRate(table, "19,0"), "19") << "an existing key is replaced";
    EXPECT_EQ(table.size(), 1);
}

TEST(StateCreate, NameOnSwitchingTheStorageType)
{
    const struct {
        QString name;
        bool package;
        QString expected;
    } cases[] = {
        {"Books", true, "Books.belvora-space"},
        {"Books.belvora-space", false, "Books"},
        {"Books.belvora-space", true, "Books.belvora-space"}, // never doubled
        {"Books.belvora-space.belvora-space", true, "Books.belvora-space"},
        {"Books Copy", false, "Books Copy"},
        {"", true, "Belvora Library.belvora-space"},
        {"", false, "Belvora Library Folder"},
    };
    // Repeated endings collapse before a package gets its single one, and a folder keeps none. An
    // empty name takes a default that depends on the type.
    for (const auto &c : cases)
        EXPECT_EQ(qmLibraryNameForType(c.name, c.package), c.expected) << c.name.toStdString() << " " << c.package;
}

TEST(StateCreate, DestinationsNeverTheOpenLibraryNorInsideNorAroundIt)
{
    testsupport::TempFolder tmp;
    const QString open = tmp.filePath("Open.belvora-space");
    // This also creates the library folder itself, which the link below needs as its target.
    QDir().mkpath(open + "/assets");
    QDir().mkpath(tmp.filePath("Existing"));
    QFile::link(open, tmp.filePath("Alias"));
    const struct {
        const char *name;
        QString destination;
        QmCreateDestinationProblem problem;
    } cases[] = {
        {"free", tmp.filePath("New.belvora-space"), QmCreateDestinationProblem::none},
        {"existing (replaced after confirming)", tmp.filePath("Existing"), QmCreateDestinationProblem::none},
        {"a sibling with the same prefix", tmp.filePath("Open.belvora-space2"), QmCreateDestinationProblem::none},
        {"the open library", open, QmCreateDestinationProblem::isOpenLibrary},
        {"the open library, spelt with a trailing slash", open + "/", QmCreateDestinationProblem::isOpenLibrary},
        {"the open library through a link", tmp.filePath("Alias"), QmCreateDestinationProblem::isOpenLibrary},
        {"inside it", open + "/assets/Copy.belvora-space", QmCreateDestinationProblem::insideOpenLibrary},
        {"containing it", tmp.path(), QmCreateDestinationProblem::containsOpenLibrary},
        {"no place", "", QmCreateDestinationProblem::noPlace},
    };
    // Paths are compared by whole folder names and after following links: "Open.belvora-space2"
    // begins with the open path yet is not inside it, while "Alias" resolves to the library.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(qmCheckCreateDestination(c.destination, open), c.problem);
        EXPECT_EQ(qmCreateDestinationProblemKey(c.problem).isEmpty(), c.problem == QmCreateDestinationProblem::none);
    }
    // An empty second argument leaves nothing to protect, so even an existing library folder is
    // accepted.
    EXPECT_EQ(qmCheckCreateDestination(open, QString()), QmCreateDestinationProblem::none) << "no library open";
}
