find_package(OpenSSL REQUIRED)
target_link_libraries(${name} PRIVATE app platform_zip foundation OpenSSL::Crypto Qt6::Core)
target_compile_definitions(${name} PRIVATE BENCH_FIXTURES="${PROJECT_SOURCE_DIR}/tests/fixtures")
