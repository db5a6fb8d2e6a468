#pragma once

#include "model/TaxRate.h"

#include <QString>

#include <optional>

// The options of one presentation of the library create dialog and the rules the dialog applies to
// them, without any screen: password validity and strength, the tax-rate input, the name on
// switching the storage type, and where a library may be written. Plain values; any thread.

// The operation the dialog was opened for; stored as one byte.
enum class StateCreateMode : quint8 { create = 0, fake = 1, migrate = 2, duplicate = 3 };

inline const QString kLibraryPackageExtension = QStringLiteral(".belvora-space");

struct StateCreate {
    StateCreateMode mode = StateCreateMode::create;
    QString currency;     // default currency of a new library
    TaxRateTable taxRates; // tax-rate table of a new library
    bool isPackage = true; // a package folder "*.belvora-space", or a plain folder
    bool openAfter = false;     // copies: open the copy when done
    bool stripOriginal = false; // stripped copy: leave the original files out
    bool stripHistory = false;  // a stripped copy instead of a full copy
    bool repairMode = false;    // full copy: leave gaps in logs out instead of failing
    bool useEncryption = false;
    QString password;
    QString passwordConfirm;
    qint64 fakeCount = 250; // sample documents, kFakeCountMin..kFakeCountMax
    static constexpr qint64 kFakeCountMin = 1;
    static constexpr qint64 kFakeCountMax = 5000;

    // The initial values: the locale's currency ("USD" when it has none) and its region's tax rates.
    static StateCreate withDefaults();

    // True without encryption; with it, a non-empty password typed the same twice (no minimum).
    bool isPasswordValid() const;
    // The password the operation uses: only with encryption switched on (a password typed while it
    // is off is ignored).
    std::optional<QString> effectivePassword() const;
    // Whether fakeCount is a number of sample documents the script is asked for.
    bool isFakeCountValid() const { return fakeCount >= kFakeCountMin && fakeCount <= kFakeCountMax; }
    // passwordStrength in hundredths (0..100).
    int passwordStrength() const;
};

// Strength of a password in hundredths: 0 when empty, else min(30, 5 per user-perceived character)
// plus 15 for an upper-case ASCII letter, 15 for a lower-case one, 20 for a digit and 20 for any
// other character, at most 100. Characters are grapheme clusters, so a decomposed "é" counts once.
int qmPasswordStrength(const QString &password);

// The meter's bands, lower bound included: weak below 25, fair below 50, good below 75, strong.
enum class QmPasswordStrengthBand { weak, fair, good, strong };
QmPasswordStrengthBand qmPasswordStrengthBand(int hundredths);
// "s.passwordStrengthWeak" ... "s.passwordStrengthStrong".
QString qmPasswordStrengthLabelKey(QmPasswordStrengthBand band);
// The meter's text key: "s.passwordMismatch" when both fields are typed and differ, else the band's.
QString qmPasswordMeterTextKey(const StateCreate &state);

// The tax-rate input: "," read as ".", "%" removed, then a number in English notation. A rate
// above 0 and at most 100 is entered under its key (0 to 4 fraction digits, the rate rounded the
// same way so key and chip agree), replacing an entry of that key; answers the key, or nullopt (the
// table unchanged, the input kept) for anything else.
std::optional<QString> qmAddTaxRate(TaxRateTable &table, const QString &input);

// The name field after the storage type changed (and when the dialog opens): the package extension
// removed wherever it appears and, for a package, appended once; an empty name gives the default
// name of the type ("Belvora Library", "Belvora Library Folder").
QString qmLibraryNameForType(const QString &name, bool isPackage);

// Where a new library or copy may go, given the open library's folder (empty when none is open).
enum class QmCreateDestinationProblem {
    none = 0,
    noPlace = 1,             // empty or not a local path
    isOpenLibrary = 2,       // the open library itself (the replace would trash it)
    insideOpenLibrary = 3,   // inside the open library's package (a copy would write into what it reads)
    containsOpenLibrary = 4, // a folder holding the open library (the replace would trash it)
};
// Compares the absolute paths with symbolic links resolved where they exist.
QmCreateDestinationProblem qmCheckCreateDestination(const QString &destination, const QString &openLibrary);
// The user-facing text key of a problem ("s.destinationOpenLibrary", ...); empty for none.
QString qmCreateDestinationProblemKey(QmCreateDestinationProblem problem);
