// frame.cpp -- plug-in frame fixture: records what the frame hands to the effect
#include "plugin.h"
#include "store.h"

#include <string>

void mod_first()
{
    globals.add("f_first", globals.get("f_first") + 1);
    globals.addptr("f_instance", m_instancedata);
}

void mod_run()
{
    globals.addptr("f_image", image);
    globals.addf("f_time", m_effutime);
    globals.addf("f_track", sync_track("test:level"));
    std::string longtext(300, 'x');
    print(3, 4, "%s!", longtext.c_str());
}

void mod_last()
{
    globals.add("f_last", globals.get("f_last") + 1);
}
