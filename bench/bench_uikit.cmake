target_link_libraries(${name} PRIVATE uikit)
target_compile_definitions(${name} PRIVATE BELVORA_BENCH_SOURCE="${CMAKE_CURRENT_SOURCE_DIR}")
