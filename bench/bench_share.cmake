find_package(Qt6 REQUIRED COMPONENTS Gui)
target_link_libraries(${name} PRIVATE share_core library sync assets model storage foundation Qt6::Gui)
