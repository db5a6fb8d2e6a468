find_package(Qt6 REQUIRED COMPONENTS Qml Widgets)
target_link_libraries(${name} PRIVATE viewer import platform_jsengine belvora_scripts library assets storage sync pdf model
  platform_objectstore foundation Qt6::Widgets Qt6::Qml)
