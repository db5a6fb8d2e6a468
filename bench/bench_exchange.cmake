find_package(nlohmann_json 3 REQUIRED)
find_package(SQLite3 REQUIRED)
target_link_libraries(${name} PRIVATE app exchange library assets pdf sync model nlohmann_json::nlohmann_json
  SQLite::SQLite3 Qt6::Widgets)
target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src/app)
