/*
 * Walks a constant table that pairs each plugin's registration name with its entry function,
 * fetches the registrar for that name from the engine and passes it on. Table order is
 * registration order, so a new plugin needs a row here and its declaration in ostrel_plugins.h.
 */
#include "plugin_registrant.h"

#include "engine/ostrel_plugins.h"

namespace ostrel::host {

namespace {

struct Plugin {
    const char* registrationName;
    void (*registerWith)(OstrelPluginRegistrarRef registrar);
};

constexpr Plugin kPlugins[] = {
    {"OstrelBluetoothLe", OstrelBluetoothLeRegister},
    {"OstrelDnsSd", OstrelDnsSdRegister},
    {"OstrelConnectivity", OstrelConnectivityRegister},
    {"OstrelFileDialogs", OstrelFileDialogsRegister},
    {"OstrelLocalAuth", OstrelLocalAuthRegister},
    {"OstrelPdfRender", OstrelPdfRenderRegister},
    {"OstrelAudioRecorder", OstrelAudioRecorderRegister},
    {"OstrelShareSheet", OstrelShareSheetRegister},
    {"OstrelUrlLauncher", OstrelUrlLauncherRegister},
};

}  // namespace

void RegisterPlugins(OstrelEngineRef engine) {
    for (const Plugin& plugin : kPlugins) {
        plugin.registerWith(OstrelEngineGetPluginRegistrar(engine, plugin.registrationName));
    }
}

}  // namespace ostrel::host
