target_link_libraries(${name} PRIVATE import library assets pdf belvora_scripts Qt6::Gui)
