target_link_libraries(${name} PRIVATE import library assets pdf belvora_scripts Qt6::Gui)
target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/common)
