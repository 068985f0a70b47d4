# zelm_add_aax_bundle(<module target>
#     BUNDLE_NAME <name>          the bundle <OUTPUT_DIRECTORY>/<name>.aaxplugin
#     IDENTIFIER <identifier>     what the bundle is found by at run time
#     [VERSION <version>]         default: the project's version
#     [OUTPUT_DIRECTORY <dir>]    default: ${CMAKE_BINARY_DIR}
#     [NO_VIEW_BUNDLE])           leave IAaxView.bundle out of the resources
#
# Turns a MODULE library into a plug-in bundle:
#
#   <name>.aaxplugin/Contents/Info.txt
#   <name>.aaxplugin/Contents/<arch>/<name>.so          the module
#   <name>.aaxplugin/Contents/Resources/IAaxView.bundle the view bundle
#
# The module gets the platform layer and its exported entry; it must define
# GetEffectDescriptions (AAX_Exports.h). For the effect "ZELM":
#
#   add_library(zelm_plugin MODULE ...)
#   zelm_add_aax_bundle(zelm_plugin BUNDLE_NAME ZELM IDENTIFIER com.corvessa.zelm.aax)
#
# The target property ZELM_BUNDLE_DIR holds the bundle's folder.
function(zelm_add_aax_bundle target)
    cmake_parse_arguments(B "NO_VIEW_BUNDLE" "BUNDLE_NAME;IDENTIFIER;VERSION;OUTPUT_DIRECTORY" "" ${ARGN})
    if(NOT B_BUNDLE_NAME OR NOT B_IDENTIFIER)
        message(FATAL_ERROR "zelm_add_aax_bundle(${target}): BUNDLE_NAME and IDENTIFIER are required")
    endif()
    get_target_property(type ${target} TYPE)
    if(NOT type STREQUAL "MODULE_LIBRARY")
        message(FATAL_ERROR "zelm_add_aax_bundle(${target}): the target must be a MODULE library")
    endif()
    if(NOT B_VERSION)
        set(B_VERSION ${PROJECT_VERSION})
    endif()
    if(NOT B_OUTPUT_DIRECTORY)
        set(B_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
    endif()

    set(bundle ${B_OUTPUT_DIRECTORY}/${B_BUNDLE_NAME}.aaxplugin)
    target_link_libraries(${target} PRIVATE zelm_aax_entry zelm_aax)
    target_link_options(${target} PRIVATE LINKER:--no-undefined)
    set_target_properties(${target} PROPERTIES
        OUTPUT_NAME ${B_BUNDLE_NAME}
        PREFIX ""
        SUFFIX ".so"
        LIBRARY_OUTPUT_DIRECTORY ${bundle}/Contents/${ZELM_BUNDLE_ARCH}
        ZELM_BUNDLE_DIR ${bundle})
    file(GENERATE OUTPUT ${bundle}/Contents/Info.txt CONTENT
"Identifier=${B_IDENTIFIER}
Name=${B_BUNDLE_NAME}
Version=${B_VERSION}
Executable=${ZELM_BUNDLE_ARCH}/${B_BUNDLE_NAME}.so
")

    if(NOT B_NO_VIEW_BUNDLE)
        set(view ${bundle}/Contents/Resources/IAaxView.bundle/Contents)
        add_custom_command(
            OUTPUT ${view}/${ZELM_BUNDLE_ARCH}/IAaxView.so ${view}/Info.txt
            COMMAND ${CMAKE_COMMAND} -E make_directory ${view}/${ZELM_BUNDLE_ARCH}
            COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:zelm_iaaxview> ${view}/${ZELM_BUNDLE_ARCH}/IAaxView.so
            COMMAND ${CMAKE_COMMAND} -E copy_if_different ${ZELM_VIEW_BUNDLE_DIR}/Contents/Info.txt ${view}/Info.txt
            DEPENDS zelm_iaaxview ${ZELM_VIEW_BUNDLE_DIR}/Contents/Info.txt
            COMMENT "Placing IAaxView.bundle into ${B_BUNDLE_NAME}.aaxplugin"
            VERBATIM)
        add_custom_target(${target}_view_bundle DEPENDS ${view}/${ZELM_BUNDLE_ARCH}/IAaxView.so ${view}/Info.txt)
        add_dependencies(${target} ${target}_view_bundle)
    endif()
endfunction()
