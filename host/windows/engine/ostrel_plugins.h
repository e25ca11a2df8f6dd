/*
 * The registration entries of the platform plugins' native halves, each in its own library
 * beside the executable. A host passes each one the registrar the engine keeps for that
 * plugin's registration name.
 */
#ifndef OSTREL_PLUGINS_H
#define OSTREL_PLUGINS_H

#include "engine/ostrel_engine.h"

#ifdef OSTREL_PLUGINS_BUILDING
#define OSTREL_PLUGIN_API __declspec(dllexport)
#else
#define OSTREL_PLUGIN_API __declspec(dllimport)
#endif

#ifdef __cplusplus
extern "C" {
#endif

OSTREL_PLUGIN_API void OstrelBluetoothLeRegister(OstrelPluginRegistrarRef registrar);
OSTREL_PLUGIN_API void OstrelDnsSdRegister(OstrelPluginRegistrarRef registrar);
OSTREL_PLUGIN_API void OstrelConnectivityRegister(OstrelPluginRegistrarRef registrar);
OSTREL_PLUGIN_API void OstrelFileDialogsRegister(OstrelPluginRegistrarRef registrar);
OSTREL_PLUGIN_API void OstrelLocalAuthRegister(OstrelPluginRegistrarRef registrar);
OSTREL_PLUGIN_API void OstrelPdfRenderRegister(OstrelPluginRegistrarRef registrar);
OSTREL_PLUGIN_API void OstrelAudioRecorderRegister(OstrelPluginRegistrarRef registrar);
OSTREL_PLUGIN_API void OstrelShareSheetRegister(OstrelPluginRegistrarRef registrar);
OSTREL_PLUGIN_API void OstrelUrlLauncherRegister(OstrelPluginRegistrarRef registrar);

#ifdef __cplusplus
}
#endif

#endif /* OSTREL_PLUGINS_H */
