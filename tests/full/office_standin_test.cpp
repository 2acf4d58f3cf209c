// The Office stand-ins' unkind behaviours, driven directly through
// automation: what the full-mode tests rely on them to do.
#include <gtest/gtest.h>

#include <windows.h>

#include <tlhelp32.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host/full/automation.h"
#include "host/full/office_window.h"
#include "shared/win/handles.h"
#include "tests/full/support/full_rig.h"
#include "tests/win/support/test_support.h"

using namespace folvane;
using namespace folvane::test;

namespace {

// Only a local server is asked for, so the object lives in another process and each call to it
// crosses over. A failed activation is recorded with its HRESULT but does not end the test; the
// null result does that through the caller's ASSERT_TRUE.
ComPtr<IDispatch> StartApplication(const wchar_t* progId) {
    CLSID clsid{};
    ComPtr<IDispatch> application;
    HRESULT hr = ::CLSIDFromProgID(progId, &clsid);
    if (SUCCEEDED(hr)) hr = ::CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch, application.put_void());
    if (FAILED(hr)) ADD_FAILURE() << "activating " << ToUtf8(progId) << " -> 0x" << std::hex << hr;
    return application;
}

// Straight to the stand-in: a call it turns away comes back as it was
// answered, not tried again as the host's automation calls are.
HRESULT Get(IDispatch* object, const wchar_t* name, Variant& result) {
    DISPID id = DISPID_UNKNOWN;
    // GetIDsOfNames takes an array of non-const strings, hence the cast and the array of one.
    LPOLESTR names[1] = {const_cast<LPOLESTR>(name)};
    const HRESULT hr = object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    if (FAILED(hr)) return hr;
    DISPPARAMS none{};
    return object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, result.get(), nullptr,
                          nullptr);
}

// A refused call and a result that holds no object are both left to the caller's null check.
ComPtr<IDispatch> GetObject(IDispatch* object, const wchar_t* name) {
    Variant result;
    if (FAILED(Get(object, name, result))) return nullptr;
    return result.TakeDispatch();
}

// Failure is -1 and not 0, so that a call turned away cannot pass for an empty collection.
LONG GetCount(IDispatch* collection) {
    Variant count;
    if (FAILED(Get(collection, L"Count", count)) || count.type() != VT_I4) return -1;
    return (*count).lVal;
}

// Goes through InvokeByName, the host's own way of calling, and not through Get above: here the
// document matters and not how the first attempt was answered.
ComPtr<IDispatch> Open(IDispatch* collection, const std::wstring& path) {
    Variant arg;
    arg.SetBstr(path.c_str());
    Variant result;
    if (FAILED(InvokeByName(collection, L"Open", DISPATCH_METHOD, arg.get(), 1, result.get()))) return nullptr;
    return result.TakeDispatch();
}

// Item(index) of a document collection, counted from 1.
ComPtr<IDispatch> ItemOf(IDispatch* collection, LONG index) {
    Variant position;
    position.SetI4(index);
    Variant item;
    // Both flags are passed because Item may be offered as a method or as a property with an
    // argument.
    if (FAILED(InvokeByName(collection, L"Item", DISPATCH_METHOD | DISPATCH_PROPERTYGET, position.get(), 1,
                            item.get())))
        return nullptr;
    return item.TakeDispatch();
}

HRESULT Call(IDispatch* object, const wchar_t* name) {
    Variant result;
    return InvokeByName(object, name, DISPATCH_METHOD, nullptr, 0, result.get());
}

// The one instance of `app` the journal knows of.
unsigned long OnlyPid(const FullRig& rig, const wchar_t* app) {
    const std::vector<unsigned long> pids = rig.Pids(app);
    // None and several both give 0. ProcessEnds answers false for 0, so a test that found no
    // single process fails instead of passing on nothing.
    return pids.size() == 1 ? pids.front() : 0;
}

// The snapshot keeps the parent's id even after that parent has ended, which lets the detached
// start be checked once its launcher is gone. The result is 0 when the process is not listed.
unsigned long ParentOf(unsigned long pid) {
    UniqueHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    PROCESSENTRY32W entry{};
    // Process32FirstW fails unless the size is filled in beforehand.
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more; more = ::Process32NextW(snapshot.get(), &entry))
        if (entry.th32ProcessID == pid) return entry.th32ParentProcessID;
    return 0;
}

// The whole journal, for a failure message.
std::string JournalText(const FullRig& rig) {
    std::wstring text;
    for (const JournalLine& line : rig.Journal())
        text += L"\n  pid=" + std::to_wstring(line.pid) + L" " + line.app + L" " + line.text;
    return ToUtf8(text);
}

// Whole texts are compared, so a line that merely contains the wanted words is not counted.
std::size_t CountOf(const std::vector<std::wstring>& texts, const std::wstring& text) {
    return static_cast<std::size_t>(std::count(texts.begin(), texts.end(), text));
}

}  // namespace

// A busy Office turns its first calls away; a client that does not try
// again sees RPC_E_SERVERCALL_RETRYLATER, and later calls are answered.
TEST(OfficeStandin, TurnsItsFirstCallsAwayAsBusy) {
    // The rig comes before the activation because its constructor writes the behaviour setting.
    // Being declared first it is also destroyed last, after the COM pointers have been released.
    FullRig rig(L"reject-first=2");
    ComPtr<IDispatch> word = StartApplication(L"Word.Application");
    ASSERT_TRUE(word);
    Variant visible;
    EXPECT_EQ(Get(word.get(), L"Visible", visible), RPC_E_SERVERCALL_RETRYLATER);
    EXPECT_EQ(Get(word.get(), L"Visible", visible), RPC_E_SERVERCALL_RETRYLATER);
    // With reject-first=2 the third call is the first to get through. The journal must then hold
    // two rejections and a single get, which shows that the refused calls did not run.
    EXPECT_EQ(Get(word.get(), L"Visible", visible), S_OK);
    const unsigned long pid = OnlyPid(rig, L"Word");
    EXPECT_EQ(CountOf(rig.TextsOf(pid), L"call rejected: retry later (busy)"), 2u) << rig.Story(pid);
    EXPECT_EQ(CountOf(rig.TextsOf(pid), L"Application.Visible get"), 1u) << "a turned-away call ran";
}

// Unlike a busy start, an open dialog has no number of refusals after which it gives way: calls
// fail until the dialog is closed.
TEST(OfficeStandin, TurnsEveryCallAwayWhileADialogIsOpen) {
    FullRig rig(L"dialog-open");
    ComPtr<IDispatch> excel = StartApplication(L"Excel.Application");
    ASSERT_TRUE(excel);
    // The id comes from the journal file and needs no automation call, so it can be had while each
    // call is being refused.
    const unsigned long pid = OnlyPid(rig, L"Excel");
    for (int i = 0; i < 3; ++i) {
        Variant alerts;
        EXPECT_EQ(Get(excel.get(), L"DisplayAlerts", alerts), RPC_E_SERVERCALL_RETRYLATER);
    }
    ::PostMessageW(StandinWindow(pid, L"XLMAIN"), kStandinDialog, 0, 0);
    // The message is only posted, so the journal line is awaited before the next call; otherwise
    // that call could arrive with the dialog still open.
    ASSERT_TRUE(WaitUntil([&] { return rig.JournalHas(L"dialog closes"); }));
    Variant alerts;
    EXPECT_EQ(Get(excel.get(), L"DisplayAlerts", alerts), S_OK);
    // Three calls in the loop make three rejections; a fourth would mean that the call after
    // closing was refused once too.
    EXPECT_EQ(CountOf(rig.TextsOf(pid), L"call rejected: retry later (a dialog is open)"), 3u) << rig.Story(pid);
}

// The person's documents count with the client's; quitting throws the
// unsaved ones away, and the journal says so. A saved one is no loss.
TEST(OfficeStandin, HoldsAPersonsDocumentsAndJournalsTheirLossAtQuit) {
    FullRig rig(L"user-documents=2");
    ComPtr<IDispatch> word = StartApplication(L"Word.Application");
    ASSERT_TRUE(word);
    const unsigned long pid = OnlyPid(rig, L"Word");
    ComPtr<IDispatch> documents = GetObject(word.get(), L"Documents");
    ASSERT_TRUE(documents);
    // Both documents are the person's, since the client has opened nothing yet.
    EXPECT_EQ(GetCount(documents.get()), 2);
    ComPtr<IDispatch> mine = Open(documents.get(), rig.MakeFile(L"mine.docx"));
    ASSERT_TRUE(mine);
    EXPECT_EQ(GetCount(documents.get()), 3);

    // A third of the person's arrives while the client is there.
    ::PostMessageW(StandinWindow(pid, L"OpusApp"), kStandinPersonOpens, 0, 0);
    // The number in the name follows the documents already open: two of the person's and mine.docx
    // make three, so the new one is number 4.
    ASSERT_TRUE(WaitUntil([&] { return rig.JournalHas(L"person opens Own work 4.docx"); }));
    EXPECT_EQ(GetCount(documents.get()), 4);
    ComPtr<IDispatch> saved = ItemOf(documents.get(), 1);
    ASSERT_TRUE(saved);
    Variant name;
    // Asserted, because the next line reads the string out of the variant and needs a valid one.
    ASSERT_EQ(Get(saved.get(), L"Name", name), S_OK);
    EXPECT_STREQ((*name).bstrVal, L"Own work 1.docx");
    // Marking the first document as saved takes it off the list of losses expected below, which
    // leaves numbers 2 and 4.
    ASSERT_EQ(PutBoolProperty(saved.get(), L"Saved", true), S_OK);

    // The client lets go of the documents first and of the application after Quit, so nothing it
    // holds can keep the process alive when its end is awaited.
    saved.reset();
    mine.reset();
    documents.reset();
    EXPECT_EQ(Call(word.get(), L"Quit"), S_OK);
    word.reset();
    EXPECT_TRUE(ProcessEnds(pid));
    const std::vector<std::wstring> lost = rig.JournalStartingWith(L"lost work ");
    // Comparing the whole list also proves what is absent: neither the saved Own work 1.docx nor
    // the client's mine.docx may be reported as lost.
    EXPECT_EQ(lost, (std::vector<std::wstring>{L"lost work Own work 2.docx at Quit", L"lost work Own work 4.docx at Quit"}))
        << rig.Story(pid);
}

// Closing a person's unsaved document is a loss too.
TEST(OfficeStandin, ClosingAPersonsUnsavedDocumentIsJournalledAsLost) {
    FullRig rig(L"user-documents=1");
    ComPtr<IDispatch> excel = StartApplication(L"Excel.Application");
    ASSERT_TRUE(excel);
    ComPtr<IDispatch> workbooks = GetObject(excel.get(), L"Workbooks");
    ASSERT_TRUE(workbooks);
    ComPtr<IDispatch> theirs = ItemOf(workbooks.get(), 1);
    ASSERT_TRUE(theirs);
    EXPECT_EQ(Call(theirs.get(), L"Close"), S_OK);
    // There is no wait here: the loss has to be in the journal by the time Close returns.
    EXPECT_TRUE(rig.JournalHas(L"lost work Own work 1.xlsx at Close"));
    EXPECT_EQ(GetCount(workbooks.get()), 0);
}

// Excel after Quit: alive and unseen while a client holds any of its
// objects, ended once the last is released; every release journalled.
TEST(OfficeStandin, QuitWaitsForTheLastHeldObject) {
    FullRig rig(L"quit-waits-for-release");
    ComPtr<IDispatch> excel = StartApplication(L"Excel.Application");
    ASSERT_TRUE(excel);
    const unsigned long pid = OnlyPid(rig, L"Excel");
    ComPtr<IDispatch> workbooks = GetObject(excel.get(), L"Workbooks");
    ASSERT_TRUE(workbooks);
    ComPtr<IDispatch> workbook = Open(workbooks.get(), rig.MakeFile(L"held.xlsx"));
    ASSERT_TRUE(workbook);
    // From here the workbook is the object that has to keep Excel running: the collection goes now
    // and the application right after Quit.
    workbooks.reset();
    EXPECT_EQ(Call(excel.get(), L"Quit"), S_OK);
    excel.reset();
    // A negative check needs real time to pass, so the process gets 1500 ms in which it could
    // wrongly end.
    EXPECT_FALSE(ProcessEnds(pid, 1500)) << "ended while a workbook was held\n" << rig.Story(pid);
    const HWND window = StandinWindow(pid, L"XLMAIN");
    // Either no window at all or a hidden one will do.
    EXPECT_FALSE(window && ::IsWindowVisible(window)) << "still on show after Quit";
    workbook.reset();
    EXPECT_TRUE(ProcessEnds(pid)) << rig.Story(pid);
    const std::vector<std::wstring> texts = rig.TextsOf(pid);
    // Positions are compared as places in the journal, so they must all come from this one copy;
    // iterators from separate TextsOf calls could not be compared.
    const auto at = [&](const std::wstring& text) { return std::find(texts.begin(), texts.end(), text); };
    EXPECT_LT(at(L"Application.Quit call"), at(L"Workbook released")) << rig.Story(pid);
    EXPECT_LT(at(L"Workbook released"), at(L"quit completes: no object is held any more")) << rig.Story(pid);
    // These two releases only have to appear. Their place relative to the other lines is left
    // open.
    EXPECT_NE(at(L"Workbooks released"), texts.end());
    EXPECT_NE(at(L"Application released"), texts.end());
}

// Real Word gives every document a window; the application reports the
// latest, and closing a document takes its window only.
TEST(OfficeStandin, WordHasAWindowPerDocument) {
    FullRig rig(L"window-per-document");
    ComPtr<IDispatch> word = StartApplication(L"Word.Application");
    ASSERT_TRUE(word);
    const unsigned long pid = OnlyPid(rig, L"Word");
    // The visibility checks further down depend on this.
    ASSERT_EQ(PutBoolProperty(word.get(), L"Visible", true), S_OK);
    ComPtr<IDispatch> documents = GetObject(word.get(), L"Documents");
    ASSERT_TRUE(documents);
    ComPtr<IDispatch> first = Open(documents.get(), rig.MakeFile(L"first.docx"));
    ComPtr<IDispatch> second = Open(documents.get(), rig.MakeFile(L"second.docx"));
    ASSERT_TRUE(first && second);
    ::PostMessageW(StandinWindow(pid, L"OpusApp"), kStandinPersonOpens, 0, 0);
    ASSERT_TRUE(WaitUntil([&] { return rig.JournalHas(L"person opens Own work 3.docx"); }));

    // The windows share one class and one process, so the document's name in the caption is what
    // tells them apart.
    const HWND firstWindow = FindOfficeTopLevelWindow(L"OpusApp", L"first.docx", pid);
    const HWND secondWindow = FindOfficeTopLevelWindow(L"OpusApp", L"second.docx", pid);
    const HWND persons = FindOfficeTopLevelWindow(L"OpusApp", L"Own work 3.docx", pid);
    ASSERT_TRUE(firstWindow && secondWindow && persons);
    EXPECT_NE(firstWindow, secondWindow);
    EXPECT_TRUE(::IsWindowVisible(firstWindow) && ::IsWindowVisible(secondWindow) && ::IsWindowVisible(persons));
    // The person's document arrived last, yet the window reported must be that of second.docx, the
    // latest one the client opened.
    EXPECT_EQ(DispGetHwndProperty(word.get(), L"Hwnd"), secondWindow);

    Variant dontSave;
    // Zero is Word's wdDoNotSaveChanges, so Close has no reason to ask anything.
    dontSave.SetI4(0);
    Variant ignored;
    ASSERT_EQ(InvokeByName(second.get(), L"Close", DISPATCH_METHOD, dontSave.get(), 1, ignored.get()), S_OK);
    EXPECT_FALSE(::IsWindow(secondWindow));
    EXPECT_TRUE(::IsWindow(firstWindow));
    EXPECT_TRUE(::IsWindow(persons));
    // Three documents less the closed one: first.docx and the person's remain.
    EXPECT_EQ(GetCount(documents.get()), 2);
    EXPECT_FALSE(rig.JournalHas(L"lost work Own work 3.docx at Close"));
}

// An Office whose thread stops answering for a while: no message, no call.
TEST(OfficeStandin, StopsAnsweringForAsLongAsItIsTold) {
    FullRig rig;
    ComPtr<IDispatch> word = StartApplication(L"Word.Application");
    ASSERT_TRUE(word);
    const unsigned long pid = OnlyPid(rig, L"Word");
    const HWND window = StandinWindow(pid, L"OpusApp");
    ASSERT_TRUE(window);
    ::PostMessageW(window, kStandinHang, 3000, 0);
    // The probe must not start before the hang does, or it would be answered normally.
    ASSERT_TRUE(WaitUntil([&] { return rig.JournalHas(L"hangs for 3000 ms"); }));
    DWORD_PTR answer = 0;
    // A return of 0 means no answer. The limit of 300 ms lies well inside the 3000 ms hang, so the
    // probe gives up while the thread is still stuck.
    EXPECT_EQ(::SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG | SMTO_BLOCK, 300, &answer), 0)
        << "answered while hung";
    ASSERT_TRUE(WaitUntil([&] { return rig.JournalHas(L"answers again"); }));
    // Only the return value counts, because WM_NULL itself gives 0 as its answer.
    EXPECT_NE(::SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_BLOCK, 2000, &answer), 0);
}

// Started as the COM launcher starts Office on Windows: the registered
// server only launches the real one, which is nobody's child but the
// launcher's, and ends at once.
TEST(OfficeStandin, DetachedStartLeavesNoChildOfTheClient) {
    FullRig rig(L"detached");
    ComPtr<IDispatch> word = StartApplication(L"Word.Application");
    ASSERT_TRUE(word) << JournalText(rig);
    const std::vector<std::wstring> launched = rig.JournalStartingWith(L"launcher started pid=");
    ASSERT_EQ(launched.size(), 1u);
    // The launcher's line names the process it started, not itself. Its own id is the one the
    // journal puts in front of that line.
    unsigned long launcher = 0;
    for (const JournalLine& line : rig.Journal())
        if (line.text == launched.front()) launcher = line.pid;
    const unsigned long pid = OnlyPid(rig, L"Word");
    // OnlyPid counts start lines, so a value other than 0 also shows that a single Word was
    // started.
    ASSERT_NE(pid, 0u);
    EXPECT_EQ(launched.front(), L"launcher started pid=" + std::to_wstring(pid));
    EXPECT_NE(launcher, pid);
    EXPECT_TRUE(ProcessEnds(launcher, 5000));
    EXPECT_NE(ParentOf(pid), ::GetCurrentProcessId());
    Variant visible;
    // The client's pointer has to reach the real server although the process that was registered
    // has already ended.
    EXPECT_EQ(Get(word.get(), L"Visible", visible), S_OK);
    EXPECT_EQ(Call(word.get(), L"Quit"), S_OK);
    word.reset();
    EXPECT_TRUE(ProcessEnds(pid));
}

// While the activation is answered a person starts the same program: a new
// process with that image that serves nobody.
TEST(OfficeStandin, APersonStartsTheApplicationDuringTheActivation) {
    FullRig rig(L"person-starts-on-create");
    ComPtr<IDispatch> word = StartApplication(L"Word.Application");
    ASSERT_TRUE(word);
    const std::vector<std::wstring> started = rig.JournalStartingWith(L"person starts pid=");
    ASSERT_EQ(started.size(), 1u);
    // The prefix "person starts pid=" is 18 characters long, so parsing begins at the first digit:
    // "person starts pid=4312" gives 4312.
    const unsigned long person = std::wcstoul(started.front().c_str() + 18, nullptr, 10);
    ASSERT_NE(person, 0u);
    HWND window = nullptr;
    ASSERT_TRUE(WaitUntil([&] {
        // Assigned to the outer variable so that the handle outlives the polling. A window that
        // exists but is not shown yet keeps the wait going.
        window = FindOfficeTopLevelWindow(L"OpusApp", L"Letter.docx", person);
        return window && ::IsWindowVisible(window);
    }));
    EXPECT_EQ(rig.Pids(L"Word").size(), 2u) << JournalText(rig);
    // Both processes run the same program, so the window reported through automation is what ties
    // the client to its own one.
    EXPECT_NE(WindowPid(DispGetHwndProperty(word.get(), L"Hwnd")), person);
    // The client holds no object of this process, and its Quit would reach the other one, so it is
    // ended by closing its windows.
    CloseWindowsOf(person);
    EXPECT_TRUE(ProcessEnds(person));
}

// What a client changed application-wide is answered back and journalled
// on request; a release that takes its time says so first.
TEST(OfficeStandin, ReportsItsSettingsAndSlowReleases) {
    FullRig rig(L"release-waits=200");
    ComPtr<IDispatch> powerPoint = StartApplication(L"PowerPoint.Application");
    ASSERT_TRUE(powerPoint);
    const unsigned long pid = OnlyPid(rig, L"PowerPoint");
    Variant alerts;
    ASSERT_EQ(Get(powerPoint.get(), L"DisplayAlerts", alerts), S_OK);
    EXPECT_EQ(alerts.type(), VT_I4);
    // The type was checked first because lVal means something only in a VT_I4 variant.
    EXPECT_EQ((*alerts).lVal, 2) << "ppAlertsAll";
    Variant none;
    // One is ppAlertsNone. It differs from the 2 read before, so the report below can only show it
    // if the change took effect.
    none.SetI4(1);
    ASSERT_EQ(InvokeByName(powerPoint.get(), L"DisplayAlerts", DISPATCH_PROPERTYPUT, none.get(), 1, nullptr), S_OK);
    ::PostMessageW(StandinWindow(pid, L"PPTFrameClass"), kStandinReport, 0, 0);
    ASSERT_TRUE(WaitUntil([&] { return !rig.JournalStartingWith(L"settings ").empty(); }));
    // DisplayAlerts carries the value just set, while the other settings are ones this test never
    // touched. BOOL(-1) is how a true VARIANT_BOOL prints.
    EXPECT_EQ(rig.JournalStartingWith(L"settings ").front(),
              L"settings DisplayAlerts=I4(1) AutomationSecurity=I4(1) ScreenUpdating=BOOL(-1) Visible=0 "
              L"documents=0 persons=0");
    ComPtr<IDispatch> presentations = GetObject(powerPoint.get(), L"Presentations");
    ASSERT_TRUE(presentations);
    presentations.reset();
    const std::vector<std::wstring> texts = rig.TextsOf(pid);
    const auto wait = std::find(texts.begin(), texts.end(), L"Presentations release waits");
    ASSERT_NE(wait, texts.end()) << rig.Story(pid);
    // The search starts at the waiting line, so a release journalled before it would not count.
    EXPECT_NE(std::find(wait, texts.end(), L"Presentations released"), texts.end());
    EXPECT_EQ(Call(powerPoint.get(), L"Quit"), S_OK);
    powerPoint.reset();
    EXPECT_TRUE(ProcessEnds(pid));
}
