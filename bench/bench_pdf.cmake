target_link_libraries(${name} PRIVATE pdf)
target_compile_definitions(${name} PRIVATE BELVORA_FIXTURES="${PROJECT_SOURCE_DIR}/tests/fixtures")
