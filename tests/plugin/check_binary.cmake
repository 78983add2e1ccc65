# Varnow.plg as the shell sees it: a 32-bit PE whose only exports are the three entry
# points by plain name, importing nothing but Windows' own DLLs and the shell's two
# libraries (the C and C++ runtimes are linked in). It never kills nor suspends a thread: a
# thread killed inside the heap or the loader would hang the shell.
# Run with -DOBJDUMP=... -DPLUGIN=... -P check_binary.cmake
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${OBJDUMP} -p ${PLUGIN} OUTPUT_VARIABLE dump RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "objdump could not read ${PLUGIN}")
endif()

if(NOT dump MATCHES "file format pei-i386")
    message(FATAL_ERROR "not a 32-bit PE file")
endif()

set(allowed kernel32.dll user32.dll gdi32.dll shell32.dll winhttp.dll iphlpapi.dll comctl32.dll
    ws2_32.dll
    msvcrt.dll
    kestruneex.dll starter.dll)
string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${dump}")
foreach(line IN LISTS imports)
    string(REPLACE "DLL Name: " "" dll "${line}")
    string(TOLOWER "${dll}" dll)
    if(NOT dll IN_LIST allowed)
        message(FATAL_ERROR "imports ${dll}")
    endif()
endforeach()
foreach(needed kestruneex.dll starter.dll)
    string(TOLOWER "${imports}" lowered)
    if(NOT lowered MATCHES "${needed}")
        message(FATAL_ERROR "does not import ${needed}")
    endif()
endforeach()

foreach(killer TerminateThread SuspendThread)
    if(dump MATCHES "[ \t]${killer}\n")
        message(FATAL_ERROR "imports ${killer}")
    endif()
endforeach()

string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table\n(([ \t]+\\[ *[0-9]+\\] [^\n]+\n)+)" table "${dump}")
string(REGEX MATCHALL "\\] [^\n]+" exports "${CMAKE_MATCH_1}")
if(NOT exports STREQUAL "] DoneModule;] GetPluginInfo;] InitGlobalModule")
    message(FATAL_ERROR "exports are: ${exports}")
endif()
