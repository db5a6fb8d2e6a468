target_link_libraries(${name} PRIVATE bench_fixture web model platform_objectstore foundation Qt6::Gui)
