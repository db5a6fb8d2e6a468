target_link_libraries(${name} PRIVATE import platform_ocr pdf Qt6::Gui)
