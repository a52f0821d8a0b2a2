// Forms made from dialog templates and thin control wrappers over HWNDs.
// A form binds each control object to its id once; notifications then run
// the control's handler slots through Application.Guard.
#pragma once

#include "base/string_list.h"
#include "forms/application_win32.h"

#include <windows.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class Form;
class Button;

// A control's hint (tool tip) is the string resource numbered its id plus this.
constexpr int kHintStringBase = 20000;

class Control {
public:
    virtual ~Control() = default;
    HWND Handle() const { return hwnd_; }
    int Id() const { return GetDlgCtrlID(hwnd_); }
    virtual const char* ClassName() const { return "TControl"; }

    std::string Text() const;
    void SetText(const std::string& text);
    bool Enabled() const;
    void SetEnabled(bool enabled);
    bool Visible() const;
    void SetVisible(bool visible);
    void SetFocus();
    int HelpContext() const;

    // Called by the form for WM_COMMAND notifications of this control.
    virtual void Notify(int /*code*/, HWND /*from*/) {}
    // Called for a mouse button pressed over the control, before the control
    // sees it; `button` is VK_LBUTTON, VK_RBUTTON or VK_MBUTTON.
    virtual void MouseDown(int /*button*/, int /*x*/, int /*y*/) {}
    virtual void Attach(Form& form, HWND hwnd);

protected:
    void Fire(const std::function<void()>& handler) const;
    HWND hwnd_ = nullptr;
    Form* form_ = nullptr;
};

class Label : public Control {
public:
    const char* ClassName() const override { return "TLabel"; }
    // Clicks reach a label whose style has SS_NOTIFY.
    std::function<void()> OnClick;
    void Notify(int code, HWND from) override;
};

class Button : public Control {
public:
    const char* ClassName() const override { return "TButton"; }
    std::function<void()> OnClick;
    // Presses the button as a click would (only when enabled).
    void Click();
    void SetDefault(bool isDefault);
    bool Default() const;
    // The cancel button is pressed by Esc.
    void SetCancel(bool isCancel);
    void Notify(int code, HWND from) override;
};

class CheckBox : public Control {
public:
    const char* ClassName() const override { return "TCheckBox"; }
    std::function<void()> OnClick;
    // Runs only for the user's own change (a click or the space bar), never
    // when the program sets the box.
    std::function<void()> OnUserClick;
    bool Checked() const;
    // Changing the state runs OnClick, as a click does.
    void SetChecked(bool checked);
    void Notify(int code, HWND from) override;
};

class Edit : public Control {
public:
    const char* ClassName() const override { return "TEdit"; }
    // Runs after every change of the text, by the user or by SetText.
    std::function<void()> OnChange;
    // The text, read from the window again only after a change: a request
    // reads the sender and the server, and under Wine each read of a
    // themed edit is several round trips to its server.
    std::string Text() const;
    void Notify(int code, HWND from) override;
    void Attach(Form& form, HWND hwnd) override;

private:
    mutable std::optional<std::string> text_;
};

// A group box whose radio buttons carry the ids following its own.
class RadioGroup : public Control {
public:
    const char* ClassName() const override { return "TRadioGroup"; }
    std::function<void()> OnClick;
    int ItemIndex() const;
    // Selecting another item runs OnClick.
    void SetItemIndex(int index);
    int Count() const { return static_cast<int>(items_.size()); }
    HWND Item(int index) const { return items_.at(index); }
    void Attach(Form& form, HWND hwnd) override;
    void Notify(int code, HWND from) override;
    void SetEnabledAll(bool enabled);

private:
    std::vector<HWND> items_;
};

// The lines of a list box or combo box, written in place. They are read
// from a copy kept in step with the window: only the program changes the
// lines, and under Wine reading a long list message by message, as saving
// it after every change did, made each change cost as much as the list.
class WindowStrings : public Strings {
public:
    // The messages of one kind of list window.
    struct Messages {
        UINT count, getTextLen, getText, insert, remove, reset, getSel, setSel;
    };
    explicit WindowStrings(const Messages& m) : m_(m) {}
    // Takes the window's lines as they are.
    void SetWindow(HWND hwnd);
    const Messages& Kind() const { return m_; }

    int Count() const override { return static_cast<int>(lines_.size()); }
    std::string Get(int index) const override;
    void Put(int index, const std::string& s) override;
    void Insert(int index, const std::string& s) override;
    void Delete(int index) override;
    void Clear() override;

private:
    void Check(int index, int limit) const;
    std::string WindowLine(int index) const;
    Messages m_;
    HWND hwnd_ = nullptr;
    std::vector<std::string> lines_;
};

// A control with a list of text items and one selected item (-1 for none).
class ItemsControl : public Control {
public:
    Strings& Items() { return items_; }
    const Strings& Items() const { return items_; }
    int ItemIndex() const;
    // Selects without a notification, as a program change.
    void SetItemIndex(int index);
    void Attach(Form& form, HWND hwnd) override;

protected:
    explicit ItemsControl(const WindowStrings::Messages& m) : items_(m) {}

private:
    WindowStrings items_;
};

class ListBox : public ItemsControl {
public:
    ListBox();
    const char* ClassName() const override { return "TListBox"; }
    void ScrollToTop();
    // The item at a client point; -1 below the last item.
    int ItemAtPos(int x, int y) const;
    std::function<void()> OnClick;
    std::function<void()> OnDblClick;
    std::function<void(int button, int x, int y)> OnMouseDown;
    void Notify(int code, HWND from) override;
    void MouseDown(int button, int x, int y) override;
};

// A pop-up menu from the resources (its first submenu); the chosen command
// runs its handler.
class PopupMenu {
public:
    explicit PopupMenu(int menuId) : menuId_(menuId) {}
    std::map<int, std::function<void()>> OnClick;  // by command id
    // Shows the menu at a screen point and runs the chosen command's handler.
    void Popup(HWND owner, int x, int y);
    // Tests choose in place of a person: the command id for the menu, 0 for none.
    static std::function<int(int menuId)>& Responder();

private:
    int menuId_;
};

class ComboBox : public ItemsControl {
public:
    ComboBox();
    const char* ClassName() const override { return "TComboBox"; }
    std::function<void()> OnChange;
    void Notify(int code, HWND from) override;
};

// A tab control whose pages are child dialogs made from their own templates;
// each page's caption is its tab text.
class PageControl : public Control {
public:
    const char* ClassName() const override { return "TPageControl"; }
    std::function<void()> OnChange;
    int PageCount() const { return static_cast<int>(pages_.size()); }
    HWND Page(int index) const { return pages_.at(index); }
    std::string PageCaption(int index) const;
    int ActivePageIndex() const;
    // Shows the page; no OnChange (as a program change of the active page).
    void SetActivePageIndex(int index);
    // Creates the pages from their templates, in order.
    void CreatePages(const std::vector<int>& templateIds);
    void Changed();

private:
    void Layout();
    std::vector<HWND> pages_;
};

class Form {
public:
    Form(std::string className, int templateId);
    virtual ~Form();
    Form(const Form&) = delete;
    Form& operator=(const Form&) = delete;

    const std::string& ClassName() const { return className_; }
    HWND Handle() const { return hwnd_; }

    // Creates the window from its template (hidden), binds the controls and
    // runs OnCreate; a failure in OnCreate goes to the application.
    void Create();
    // Runs OnDestroy and destroys the window.
    void Destroy();

    void Show();
    void Hide();
    bool Visible() const;
    // Shows the form and runs the message loop, with the program's other
    // windows disabled, until Close sets a result; returns it.
    int ShowModal();
    // Ends ShowModal with `result`; a form that is not modal just hides.
    void Close(int result);
    int ModalResult() const { return modalResult_; }
    std::string Caption() const;
    void SetClientSize(int width, int height);
    void BringToFront();

    // Handler slots, named after the events they serve.
    std::function<void()> OnCreate, OnShow, OnDestroy, OnResize;
    // Returns whether the form may close.
    std::function<bool()> OnCloseQuery;
    std::function<void(WORD& key, ShiftState shift)> OnKeyDown;
    // Whether OnKeyDown sees each key before the focused control.
    bool KeyPreview = false;

    // Finds a control of the window or of one of its pages by id.
    HWND FindControl(int id) const;
    template <class C>
    void Bind(C& control, int id)
    {
        const HWND h = FindControl(id);
        if (!h) throw std::runtime_error(className_ + ": no control " + std::to_string(id));
        control.Attach(*this, h);
    }
    void Register(HWND hwnd, Control* control) { controls_[hwnd] = control; }
    void AddPageHost(HWND page) { pages_.push_back(page); }
    // The button that Enter presses (the one drawn as default).
    void SetDefaultButton(Button* button) { defaultButton_ = button; }
    Button* DefaultButton() const { return defaultButton_; }
    // The button that Esc presses when the template has no IDCANCEL button.
    void SetCancelButton(Button* button) { cancelButton_ = button; }
    // The tool tip of a control of the form; empty when it has none.
    std::string HintOf(HWND control) const;

    // Gives the form's own key handler its look at a key (key preview).
    bool PreviewKey(MSG& msg);
    // Tells the control under a pressed mouse button.
    void PreviewMouse(const MSG& msg);
    // Routes a command or notification of one of the form's controls.
    void Command(WPARAM wParam, LPARAM lParam);
    void Notification(NMHDR* header);

protected:
    // Called while the window is created, before OnCreate: bind controls here.
    virtual void BindControls() {}
    // Other window messages; return true when handled (result in `result`).
    virtual bool HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result);

private:
    void CreateHints();
    static INT_PTR CALLBACK DialogProc(HWND, UINT, WPARAM, LPARAM);
    INT_PTR Message(UINT msg, WPARAM wParam, LPARAM lParam);
    void Fire(const std::function<void()>& handler);

    std::string className_;
    int templateId_;
    HWND hwnd_ = nullptr;
    std::map<HWND, Control*> controls_;
    std::vector<HWND> pages_;
    Button* defaultButton_ = nullptr;
    Button* cancelButton_ = nullptr;
    HWND tooltip_ = nullptr;
    bool modal_ = false;
    int modalResult_ = 0;
};

// A page dialog's procedure: forwards commands to the form that hosts it.
INT_PTR CALLBACK PageDialogProc(HWND, UINT, WPARAM, LPARAM);

// Sets the help contexts of a dialog and its controls from their template.
void ApplyTemplateHelpIds(HWND dialog, int templateId);

// The form whose window is `hwnd` or one of its ancestors.
Form* FormOfWindow(HWND hwnd);

// Text in the program's code page.
std::string Narrow(const std::wstring& wide);

// The display's DPI; 96 when it cannot be had.
int ScreenDpi();
// A length in pixels at 96 DPI, at the display's DPI: a form whose controls
// grow with the dialog font grows with them.
int ScaledToScreen(int pixels);
