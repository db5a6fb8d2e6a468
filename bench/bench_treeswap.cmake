target_link_libraries(${name} PRIVATE tree_ui tree library uikit foundation Qt6::Widgets)
