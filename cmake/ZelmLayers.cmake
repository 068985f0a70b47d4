# The libraries form layers: a library links only libraries of lower layers,
# so no two of them ever depend on each other. Every library of the project
# states its layer with zelm_layer(); zelm_check_layers(), called once after
# all folders are read, refuses any link to a library of the same or a
# higher layer, and any link to one of the project's libraries that has no
# layer.
#
#   0  zelm_dsp, zelm_aax, zelm_ui_resources   plain DSP units and lock-free queues, the platform, the QML tree
#   1  zelm_core                               settings, colour schemes, paths, credentials
#   2  zelm_engine                             kernels, audio host and manager, scope buffers
#   3  zelm_ui zelm_online zelm_files          oscilloscope item, screens; online services; file providers
#      zelm_connections                        companion-app connections
#   4  zelm_presets zelm_devices               presets and banks; MIDI and audio devices
#   5  zelm_controller                         the controller, which creates every manager
#   6  zelm_editor                             QML type registration of the editor
#   7  zelm_plugin_objects                     the plug-in shell

function(zelm_layer target layer)
    set_target_properties(${target} PROPERTIES ZELM_LAYER ${layer})
    set_property(GLOBAL APPEND PROPERTY ZELM_LAYERED_TARGETS ${target})
endfunction()

function(_zelm_linked_targets out target)
    set(result)
    foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
        get_target_property(links ${target} ${property})
        if(links)
            foreach(link IN LISTS links)
                string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" link "${link}")
                if(link MATCHES "^zelm_")
                    list(APPEND result ${link})
                endif()
            endforeach()
        endif()
    endforeach()
    list(REMOVE_DUPLICATES result)
    set(${out} ${result} PARENT_SCOPE)
endfunction()

function(zelm_check_layers)
    get_property(targets GLOBAL PROPERTY ZELM_LAYERED_TARGETS)
    foreach(target IN LISTS targets)
        get_target_property(layer ${target} ZELM_LAYER)
        _zelm_linked_targets(links ${target})
        foreach(link IN LISTS links)
            if(NOT TARGET ${link})
                continue()
            endif()
            get_target_property(linkLayer ${link} ZELM_LAYER)
            if(linkLayer STREQUAL "linkLayer-NOTFOUND")
                message(FATAL_ERROR "${target} links ${link}, which has no layer (zelm_layer)")
            endif()
            if(NOT linkLayer LESS layer)
                message(FATAL_ERROR "${target} (layer ${layer}) links ${link} (layer ${linkLayer}): "
                                    "a library links only libraries of lower layers")
            endif()
        endforeach()
    endforeach()
endfunction()
