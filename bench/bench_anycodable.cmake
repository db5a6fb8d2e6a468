# Imported targets of src/foundation are not visible here; find them again.
find_package(OpenSSL 3 REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
target_link_libraries(${name} PRIVATE foundation nlohmann_json::nlohmann_json OpenSSL::Crypto)
