// noentry.cpp -- loader fixture: exports none of the entry points
extern "C" int not_an_entry_point(int x)
{
    return x + 1;
}
