target_link_libraries(${name} PRIVATE bench_fixture viewer_info library model platform_objectstore uikit foundation Qt6::Widgets)
