target_link_libraries(${name} PRIVATE import platform_files foundation Qt6::Core)
