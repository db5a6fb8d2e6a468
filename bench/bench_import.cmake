target_link_libraries(${name} PRIVATE import library platform_ocr pdf belvora_scripts Qt6::Gui)
