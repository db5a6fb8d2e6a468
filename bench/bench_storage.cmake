# Imported targets of src/foundation are not visible here; find them again.
find_package(OpenSSL 3 REQUIRED)
target_link_libraries(${name} PRIVATE assets storage OpenSSL::Crypto)
