# Writes OUTPUT, a C++ source holding every shader of SOURCES as text, named by file stem.
# Run with cmake -P; SOURCES is a ;-list of .glsl files.
set(body "// Generated from the shader sources; edit those instead.\n#include \"Viewers/D3D11/ShaderSources.h\"\n#include <cstring>\n\nnamespace Olvren::Viewers::Shaders\n{\nnamespace\n{\nconst ShaderSource table[] = {\n")
foreach(file IN LISTS SOURCES)
  get_filename_component(name ${file} NAME_WE)
  file(READ ${file} text)
  string(APPEND body "    {\"${name}\", R\"olvren_glsl(${text})olvren_glsl\"},\n")
endforeach()
string(APPEND body "    {nullptr, nullptr},\n};\nconstexpr int count = sizeof(table) / sizeof(table[0]) - 1;\n}\n\nconst ShaderSource* FindShaderSource(const char* name)\n{\n    for (int i = 0; i < count; ++i)\n        if (std::strcmp(table[i].name, name) == 0)\n            return &table[i];\n    return nullptr;\n}\n\nconst ShaderSource* ShaderSourcesBegin() { return table; }\nconst ShaderSource* ShaderSourcesEnd() { return table + count; }\n}\n")
file(WRITE ${OUTPUT}.tmp "${body}")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
