// Stand-ins for the platform plugins' native halves: each claims its channel with the
// engine and answers nothing, as a plugin without its platform service would.
#include "engine/ostrel_plugins.h"

namespace {

void ignore(const uint8_t*, size_t, void*) {}

void claim(OstrelPluginRegistrarRef registrar, const char* channel) {
    OstrelPluginRegistrarSetChannelHandler(registrar, channel, ignore, nullptr);
}

}  // namespace

void OstrelBluetoothLeRegister(OstrelPluginRegistrarRef registrar) {
    claim(registrar, "ostrel/ble");
}
void OstrelDnsSdRegister(OstrelPluginRegistrarRef registrar) {
    claim(registrar, "ostrel/dnssd");
}
void OstrelConnectivityRegister(OstrelPluginRegistrarRef registrar) {
    claim(registrar, "ostrel/connectivity");
}
void OstrelFileDialogsRegister(OstrelPluginRegistrarRef registrar) {
    claim(registrar, "ostrel/file_dialogs");
}
void OstrelLocalAuthRegister(OstrelPluginRegistrarRef registrar) {
    claim(registrar, "ostrel/local_auth");
}
void OstrelPdfRenderRegister(OstrelPluginRegistrarRef registrar) {
    claim(registrar, "ostrel/pdf");
}
void OstrelAudioRecorderRegister(OstrelPluginRegistrarRef registrar) {
    claim(registrar, "ostrel/audio_recorder");
}
void OstrelShareSheetRegister(OstrelPluginRegistrarRef registrar) {
    claim(registrar, "ostrel/share_sheet");
}
void OstrelUrlLauncherRegister(OstrelPluginRegistrarRef registrar) {
    claim(registrar, "ostrel/url_launcher");
}
