# Imported targets of src/foundation are not visible here; find them again.
find_package(OpenSSL 3 REQUIRED)
find_package(Qt6 REQUIRED COMPONENTS Gui)
target_link_libraries(${name} PRIVATE assets_create library sync assets storage model foundation OpenSSL::Crypto Qt6::Gui)
