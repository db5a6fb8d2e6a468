target_link_libraries(${name} PRIVATE export library assets pdf sync model platform_objectstore foundation Qt6::Gui)
