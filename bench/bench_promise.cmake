find_package(OpenSSL 3 REQUIRED)
target_link_libraries(${name} PRIVATE exchange library assets pdf sync model OpenSSL::Crypto Qt6::Gui)
