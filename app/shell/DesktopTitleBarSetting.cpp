#include "app/shell/DesktopTitleBarSetting.h"

#include <gio/gio.h>

namespace corvantix::mac
{
std::string ajusteDelDobleClicEnLaBarra()
{
    static constexpr const char* schemaId = "org.gnome.desktop.wm.preferences";
    static constexpr const char* key = "action-double-click-titlebar";

    // g_settings_new aborts on a schema that is not installed and g_settings_get_string on a
    // key it lacks, so both are looked up first.
    auto* source = g_settings_schema_source_get_default(); // not ours to unref
    if (source == nullptr)
        return {};
    auto* schema = g_settings_schema_source_lookup (source, schemaId, TRUE);
    if (schema == nullptr)
        return {};

    std::string text;
    if (g_settings_schema_has_key (schema, key))
    {
        auto* schemaKey = g_settings_schema_get_key (schema, key);
        // An enum key (as the desktop installs it) reads as its nick, a string type too.
        const bool isText = g_variant_type_equal (g_settings_schema_key_get_value_type (schemaKey), G_VARIANT_TYPE_STRING);
        g_settings_schema_key_unref (schemaKey);
        if (isText)
        {
            auto* settings = g_settings_new_full (schema, nullptr, nullptr);
            if (gchar* value = g_settings_get_string (settings, key))
            {
                text = value;
                g_free (value);
            }
            g_object_unref (settings);
        }
    }
    g_settings_schema_unref (schema);
    return text;
}
} // namespace corvantix::mac
