# The Windows packages, made by `cpack` in a Windows build: an NSIS installer
# Quillmere-<version>-win32.exe or -win64.exe and a ZIP of the same folder. Both hold the install
# tree (Quillmere.exe, the report's worker quillmere-report.exe and libdb53.dll at its root) with
# the two licences and a note on where the sources are, which Berkeley DB's licence asks of every
# binary copy.

# The library's licence comes from the source package the DLL was built from, which
# scripts/windows keeps in the same cache as the DLL.
get_filename_component(db_cache "${QUILLMERE_DB_DLL}/../../.." ABSOLUTE)
file(GLOB db_source_dirs LIST_DIRECTORIES true "${db_cache}/src/db${DB_VERSION}-*")
list(SORT db_source_dirs ORDER DESCENDING)
list(GET db_source_dirs 0 db_source_dir)
set(QUILLMERE_DB_LICENSE "${db_source_dir}/LICENSE" CACHE FILEPATH
    "Windows: the licence text of the Berkeley DB source the DLL is built from")
if(NOT EXISTS "${QUILLMERE_DB_LICENSE}")
  message(FATAL_ERROR "No Berkeley DB licence at '${QUILLMERE_DB_LICENSE}': set QUILLMERE_DB_LICENSE")
endif()
set(QUILLMERE_SOURCE_URL "" CACHE STRING "Where Quillmere's source code is published (named in SOURCE.txt)")

# The exact source package version (with its packaging revision) from the package's .dsc.
get_filename_component(db_source_parent "${QUILLMERE_DB_LICENSE}/../.." ABSOLUTE)
file(GLOB db_dsc "${db_source_parent}/db${DB_VERSION}_*.dsc")
if(db_dsc)
  list(GET db_dsc 0 db_dsc)
  file(STRINGS "${db_dsc}" db_dsc_version REGEX "^Version: ")
  string(REPLACE "Version: " "" DB_SOURCE_VERSION "${db_dsc_version}")
else()
  get_filename_component(DB_SOURCE_VERSION "${QUILLMERE_DB_LICENSE}/.." NAME)
  string(REGEX REPLACE "^db[0-9.]+-" "" DB_SOURCE_VERSION "${DB_SOURCE_VERSION}")
endif()
string(REPLACE "+" "%2B" DB_SOURCE_VERSION_URL "${DB_SOURCE_VERSION}")
if(QUILLMERE_SOURCE_URL)
  set(QUILLMERE_SOURCE_TEXT "at ${QUILLMERE_SOURCE_URL}")
else()
  set(QUILLMERE_SOURCE_TEXT "from The Quillmere developers, who publish it with every release")
endif()
configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/SOURCE.txt.in SOURCE.txt @ONLY NEWLINE_STYLE CRLF)

install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt)
install(FILES ${QUILLMERE_DB_LICENSE} DESTINATION . RENAME LICENSE-Berkeley-DB.txt)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/SOURCE.txt DESTINATION .)

if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(CPACK_SYSTEM_NAME win64)
  set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
else()
  set(CPACK_SYSTEM_NAME win32)
  set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES")
endif()
set(CPACK_GENERATOR NSIS ZIP)
set(CPACK_PACKAGE_NAME Quillmere)
set(CPACK_PACKAGE_VENDOR "The Quillmere developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Shows the B-tree statistics of a Berkeley DB database file")
set(CPACK_PACKAGE_FILE_NAME Quillmere-${PROJECT_VERSION}-${CPACK_SYSTEM_NAME})
set(CPACK_PACKAGE_INSTALL_DIRECTORY Quillmere)
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY Quillmere)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_NSIS_PACKAGE_NAME Quillmere)
set(CPACK_NSIS_DISPLAY_NAME Quillmere)
set(CPACK_NSIS_MUI_ICON ${PROJECT_SOURCE_DIR}/data/icons/quillmere.ico)
set(CPACK_NSIS_COMPRESSOR "/SOLID lzma")
set(CPACK_STRIP_FILES ON)
# Our own template: the stock one adds PATH editing, a Start-menu folder page and components
# that this program has no use for, and writes the 64-bit installer's keys to the 32-bit view.
list(PREPEND CMAKE_MODULE_PATH ${PROJECT_SOURCE_DIR}/packaging/windows)
include(CPack)
