# Compiles the Windows resource script with mingw-w64's windres, then reads the
# compiled resources back as a script and checks what the executable must carry.
# Run as: cmake -DWINDRES=... -DRC=... -DWORK=... -P windows_resources_check.cmake

file(MAKE_DIRECTORY "${WORK}")
get_filename_component(rc_dir "${RC}" DIRECTORY)

# No mingw-w64 compiler here: plain cpp strips the comments just as well.
execute_process(
  COMMAND "${WINDRES}" --preprocessor=cpp -I "${rc_dir}" -O res
          -o "${WORK}/lumidrop.res" "${RC}"
  RESULT_VARIABLE status ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "windres refused lumidrop.rc:\n${errors}")
endif()

execute_process(
  COMMAND "${WINDRES}" -i "${WORK}/lumidrop.res" -O rc
  RESULT_VARIABLE status OUTPUT_VARIABLE decompiled ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "windres cannot read back lumidrop.res:\n${errors}")
endif()

set(failures "")
# A function, not a macro: macro arguments would be parsed again and lose
# the backslashes of the patterns.
function(expect what pattern)
  if(NOT decompiled MATCHES "${pattern}")
    set(failures "${failures}\n  missing: ${what}" PARENT_SCOPE)
  endif()
endfunction()

# Every resource is in English (United States); windres writes one LANGUAGE
# line per resource, so a single other language shows up here.
string(REGEX MATCHALL "LANGUAGE [0-9]+, [0-9]+" languages "${decompiled}")
list(REMOVE_DUPLICATES languages)
if(NOT languages STREQUAL "LANGUAGE 9, 1")
  string(APPEND failures "\n  languages other than 1033: ${languages}")
endif()

# Icon group 32512: six PNG images of 32, 16, 24, 48, 64 and 256 (written 0)
# pixels, in that order, 1 plane and 32 bits each.
set(sizes "040" "020" "030" "060" "100" "000")
set(group "32512 14 [^\n]*\nBEGIN\n *0, 1, 6,[^\n]*\n[^\n]*\n")
set(index 1)
foreach(size IN LISTS sizes)
  string(APPEND group " *\"\\\\${size}\\\\${size}\\\\000\\\\000\", 1, 32, 0x[0-9a-f]+L, ${index}[^\n]*\n")
  math(EXPR index "${index} + 1")
endforeach()
expect("icon group 32512 with 32, 16, 24, 48, 64, 256" "${group}END")

expect("version block 1" "\n1 VERSIONINFO\n")
expect("file version 0.3.1.0" "FILEVERSION 0, 3, 1, 0\n")
expect("product version 0.3.1.0" "PRODUCTVERSION 0, 3, 1, 0\n")
expect("flag mask 0x3f" "FILEFLAGSMASK 0x3f\n")
expect("32-bit Windows NT" "FILEOS 0x40004\n")
expect("application file type" "FILETYPE 0x1\n")
if(decompiled MATCHES "FILEFLAGS 0x|FILESUBTYPE 0x|FILEDATE")
  string(APPEND failures "\n  unexpected flags, subtype or date in the version block")
endif()
set(strings "BLOCK \"000004b0\"\n *BEGIN\n")
foreach(pair "CompanyName;Marrowick" "FileDescription;Lumidrop" "FileVersion;0.3.1"
             "ProductName;Lumidrop" "ProductVersion;0.3.1")
  list(GET pair 0 key)
  list(GET pair 1 value)
  string(APPEND strings " *VALUE \"${key}\", \"${value}\"\n")
endforeach()
expect("string table 000004b0 with exactly the five values" "${strings} *END")
expect("translation 0, 1200" "VALUE \"Translation\", 0x0, 1200\n")

expect("manifest 1" "\n1 24 [^\n]*\nBEGIN\n")
expect("common-controls dependency" "name=\"\"Microsoft.Windows.Common-Controls\"\"")
expect("its version" "version=\"\"6.0.0.0\"\"")
expect("its public key token" "publicKeyToken=\"\"6595b64144ccf1df\"\"")
if(decompiled MATCHES "requestedExecutionLevel|dpiAware|supportedOS")
  string(APPEND failures "\n  the manifest carries more than the common-controls dependency")
endif()

if(failures)
  message(FATAL_ERROR "compiled resources are not as expected:${failures}\n\n${decompiled}")
endif()
