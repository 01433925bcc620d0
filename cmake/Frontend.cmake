# Builds the front-end extension with npm and ships it as a prebuilt
# JupyterLab 4 extension (which Notebook 7 loads too).
set(FRONTEND_DIR ${CMAKE_SOURCE_DIR}/js)
set(LABEXTENSION_DIR ${CMAKE_SOURCE_DIR}/quivera/labextension)
file(GLOB_RECURSE FRONTEND_SOURCES CONFIGURE_DEPENDS
  ${FRONTEND_DIR}/src/*.ts ${FRONTEND_DIR}/src/*.tsx ${FRONTEND_DIR}/style/*)

find_program(NPM_PROGRAM npm)
if(NPM_PROGRAM)
  add_custom_command(
    OUTPUT ${CMAKE_BINARY_DIR}/frontend.stamp
    COMMAND sh -c "test -d node_modules || npm ci --no-audit --no-fund"
    COMMAND ${NPM_PROGRAM} run build:lib
    COMMAND ${Python_EXECUTABLE} -m jupyter labextension build --development False .
    COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_BINARY_DIR}/frontend.stamp
    DEPENDS ${FRONTEND_SOURCES} ${FRONTEND_DIR}/package.json ${FRONTEND_DIR}/package-lock.json
    WORKING_DIRECTORY ${FRONTEND_DIR}
    COMMENT "Building the front-end extension"
    VERBATIM)
  add_custom_target(frontend ALL DEPENDS ${CMAKE_BINARY_DIR}/frontend.stamp)
elseif(NOT EXISTS ${LABEXTENSION_DIR}/package.json)
  message(FATAL_ERROR "npm is needed to build the front-end extension")
endif()

install(DIRECTORY ${LABEXTENSION_DIR}/
        DESTINATION ${SKBUILD_DATA_DIR}/share/jupyter/labextensions/quivera)
install(FILES ${CMAKE_SOURCE_DIR}/install.json
        DESTINATION ${SKBUILD_DATA_DIR}/share/jupyter/labextensions/quivera)
