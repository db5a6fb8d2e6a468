find_package(OpenSSL 3 REQUIRED)
target_link_libraries(${name} PRIVATE import platform_jsengine belvora_scripts foundation OpenSSL::Crypto)
target_compile_definitions(${name} PRIVATE BELVORA_FIXTURES="${PROJECT_SOURCE_DIR}/tests/fixtures")
target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/common)
