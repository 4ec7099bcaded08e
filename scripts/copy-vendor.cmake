# Copies the browser files of the third-party UI packages from node_modules into the vendor
# folder beside the executable, as vendor-manifest.json lists them:
#
#   { "<npm package>": { "<place below vendor/<package>/>": "<path inside the package>" } }
#
# Each package must be pinned to an exact version in package.json's dependencies, and
# node_modules must hold that version. A listed file that is missing stops the build. Files in
# the vendor folder that the manifest no longer lists are removed.
#
# A file that the build derives from a package (a model given the metadata its library needs)
# names "@generated/<file>" as its source: it is taken from <GENERATED>/<package>/<file>, where
# the build step that makes it writes it before this script runs.
#
# cmake -DMANIFEST=... -DPACKAGE_JSON=... -DNODE_MODULES=... -DDEST=... -DSTAMP=...
#       [-DGENERATED=...] -P this

cmake_minimum_required(VERSION 3.25)

foreach(var MANIFEST PACKAGE_JSON NODE_MODULES DEST STAMP)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "copy-vendor: ${var} is not set")
  endif()
endforeach()

set(fix "run scripts/install-deps (npm ci) to install the pinned packages")

function(read_json out path)
  if(NOT EXISTS "${path}")
    message(FATAL_ERROR "vendor: ${path} does not exist")
  endif()
  file(READ "${path}" text)
  string(JSON type ERROR_VARIABLE err TYPE "${text}")
  if(err OR NOT type STREQUAL "OBJECT")
    message(FATAL_ERROR "vendor: ${path} is not a JSON object ${err}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# A relative path of plain segments: no empty, "." or ".." segment, no hidden name, no
# backslash; the host refuses anything else.
function(check_relative what path)
  string(REPLACE "/" ";" segments "${path}")
  if(path STREQUAL "" OR path MATCHES "//|^/|/$")
    message(FATAL_ERROR "vendor-manifest.json: ${what} \"${path}\" is not a relative path")
  endif()
  foreach(segment IN LISTS segments)
    if(NOT segment MATCHES "^[A-Za-z0-9_@+~-][A-Za-z0-9_@+~.-]*$")
      message(FATAL_ERROR
        "vendor-manifest.json: ${what} \"${path}\" has an unsafe segment \"${segment}\"")
    endif()
  endforeach()
endfunction()

read_json(manifest "${MANIFEST}")
read_json(package "${PACKAGE_JSON}")
string(JSON dependencies ERROR_VARIABLE no_dependencies GET "${package}" dependencies)

set(listed "")
string(JSON package_count LENGTH "${manifest}")
if(package_count GREATER 0)
  math(EXPR last "${package_count} - 1")
  foreach(i RANGE ${last})
    string(JSON name MEMBER "${manifest}" ${i})
    if(NOT name MATCHES "^(@[a-z0-9][a-z0-9._~-]*/)?[a-z0-9][a-z0-9._~-]*$")
      message(FATAL_ERROR "vendor-manifest.json: \"${name}\" is not an npm package name")
    endif()

    set(pinned "")
    if(NOT no_dependencies)
      string(JSON pinned ERROR_VARIABLE not_pinned GET "${dependencies}" "${name}")
    endif()
    if(NOT pinned MATCHES "^[0-9]+\\.[0-9]+\\.[0-9]+(-[0-9A-Za-z.-]+)?$")
      message(FATAL_ERROR "vendor-manifest.json lists ${name}, which package.json's "
                          "dependencies do not pin to an exact version")
    endif()
    set(package_dir "${NODE_MODULES}/${name}")
    if(NOT EXISTS "${package_dir}/package.json")
      message(FATAL_ERROR "vendor: ${name} ${pinned} is not in ${NODE_MODULES}: ${fix}")
    endif()
    file(READ "${package_dir}/package.json" installed_json)
    string(JSON installed ERROR_VARIABLE bad GET "${installed_json}" version)
    if(NOT installed STREQUAL pinned)
      message(FATAL_ERROR
        "vendor: node_modules holds ${name} ${installed}, package.json pins ${pinned}: ${fix}")
    endif()

    string(JSON files_type ERROR_VARIABLE bad TYPE "${manifest}" "${name}")
    if(NOT files_type STREQUAL "OBJECT")
      message(FATAL_ERROR "vendor-manifest.json: ${name} must map places to package files")
    endif()
    string(JSON file_count LENGTH "${manifest}" "${name}")
    if(file_count EQUAL 0)
      message(FATAL_ERROR "vendor-manifest.json: ${name} lists no file")
    endif()
    math(EXPR last_file "${file_count} - 1")
    foreach(j RANGE ${last_file})
      string(JSON place MEMBER "${manifest}" "${name}" ${j})
      string(JSON source_type TYPE "${manifest}" "${name}" "${place}")
      if(NOT source_type STREQUAL "STRING")
        message(FATAL_ERROR "vendor-manifest.json: ${name}: \"${place}\" must name a file")
      endif()
      string(JSON source GET "${manifest}" "${name}" "${place}")
      check_relative("place" "${place}")
      check_relative("file" "${source}")
      if(source MATCHES "^@generated/(.+)$")
        if(NOT DEFINED GENERATED)
          message(FATAL_ERROR "copy-vendor: GENERATED is not set, and ${name} lists ${source}")
        endif()
        set(from "${GENERATED}/${name}/${CMAKE_MATCH_1}")
        if(NOT EXISTS "${from}" OR IS_DIRECTORY "${from}")
          message(FATAL_ERROR "vendor: the build made no ${from} "
                              "(vendor-manifest.json lists it for vendor/${name}/${place})")
        endif()
      else()
        set(from "${package_dir}/${source}")
        if(NOT EXISTS "${from}" OR IS_DIRECTORY "${from}")
          message(FATAL_ERROR "vendor: ${name} ${pinned} has no file ${source} "
                              "(vendor-manifest.json lists it for vendor/${name}/${place})")
        endif()
      endif()
      list(APPEND listed "${name}/${place}")
      list(APPEND sources "${from}")
    endforeach()
  endforeach()
endif()

# Copy first, then drop what is no longer listed.
file(MAKE_DIRECTORY "${DEST}")
foreach(relative from IN ZIP_LISTS listed sources)
  get_filename_component(folder "${DEST}/${relative}" DIRECTORY)
  file(MAKE_DIRECTORY "${folder}")
  file(COPY_FILE "${from}" "${DEST}/${relative}" ONLY_IF_DIFFERENT)
endforeach()
file(GLOB_RECURSE present LIST_DIRECTORIES false RELATIVE "${DEST}" "${DEST}/*")
foreach(relative IN LISTS present)
  if(NOT relative IN_LIST listed)
    file(REMOVE "${DEST}/${relative}")
  endif()
endforeach()

list(LENGTH listed copied)
message(STATUS "vendor: ${copied} file(s) in ${DEST}")
file(TOUCH "${STAMP}")
