#pragma once

#include <QString>

#include <memory>

class QmCoreDataStack;

namespace bench
{

// Sizes of a generated library; the defaults are a large real one.
struct LibrarySize {
    int documents = 50000;
    int contentBytes = 5000; // recognised text per document
    int contacts = 5000;
    int categories = 300;
    int tags = 200;
    int years = 6; // documents dated over this many years up to the end of last year
    // The recognised text drawn like real text (word frequencies falling with their rank over a
    // vocabulary of some thousand words), so that a common word is in many documents but not in
    // every one; off: a few words, each of which is in every document.
    bool realisticText = false;
};

// A library database with the real model at `path` (replaced), filled with a fixed seed: documents
// with contacts, categories, one to three tags, amounts, a quarter unconfirmed, some starred,
// archived, paid and imported; a few undated. Saved in batches, so memory stays bounded. Shared by
// the benchmarks of the sidebar and the document list.
std::unique_ptr<QmCoreDataStack> makeLibrary(const QString &path, const LibrarySize &size = {});

// BENCH_PREPARE set: the program only makes its inputs into BENCH_LIBRARY_CACHE and times nothing,
// so that scripts/bench can make every program's inputs at once before the first line is timed.
bool preparing();
// Makes the library of `size` into BENCH_LIBRARY_CACHE unless it is there; false without a cache.
bool prepareLibrary(const LibrarySize &size = {});

} // namespace bench
