#pragma once

// The entry of one fuzz target, in libFuzzer's form: it is handed one input and must survive it.
// The driver (FuzzDriver.cpp) replays a corpus and then mutates it for a bounded time; the same
// target builds with clang's -fsanitize=fuzzer, which brings its own main.
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
// Optional: set-up once before the first input.
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv);
