find_package(Qt6 REQUIRED COMPONENTS Gui)
target_link_libraries(${name} PRIVATE web tree list library assets_create sync storage model platform_objectstore foundation Qt6::Gui)
