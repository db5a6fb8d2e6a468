find_package(SQLite3 REQUIRED)
find_package(Qt6 REQUIRED COMPONENTS Gui)
target_link_libraries(${name} PRIVATE assets_create sync assets storage model foundation SQLite::SQLite3 Qt6::Gui)
