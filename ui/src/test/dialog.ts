import { FOCUSABLE } from "../shared/components/DialogFrame";

// jsdom has the dialog element but not its modal behaviour. This stands in for the
// part the pages rely on: showModal() opens the dialog, moves focus to its first
// focusable element and keeps Tab inside it; Escape fires a cancelable `cancel`
// that closes it unless refused; close() fires `close` in a later task, as the platform does.
// Keys are taken where the platform takes them, once the page has seen them: on the window.

const modals: HTMLDialogElement[] = [];

function focusables(dialog: HTMLDialogElement): HTMLElement[] {
  return [...dialog.querySelectorAll<HTMLElement>(FOCUSABLE)].filter((el) => el.closest("dialog") === dialog);
}

function onKey(event: KeyboardEvent) {
  const top = modals.at(-1);
  if (!top || event.defaultPrevented) return;
  if (event.key === "Escape") {
    event.preventDefault();
    if (top.dispatchEvent(new Event("cancel", { cancelable: true }))) top.close();
  } else if (event.key === "Tab") {
    const list = focusables(top);
    if (list.length === 0) return;
    event.preventDefault();
    const at = list.indexOf(document.activeElement as HTMLElement);
    const next = event.shiftKey ? (at <= 0 ? list.length - 1 : at - 1) : at === list.length - 1 ? 0 : at + 1;
    list[next].focus();
  }
}

export function installDialogPolyfill() {
  const proto = HTMLDialogElement.prototype;
  proto.showModal = function (this: HTMLDialogElement) {
    if (this.open) throw new DOMException("The dialog is already open.", "InvalidStateError");
    this.setAttribute("open", "");
    modals.push(this);
    focusables(this)[0]?.focus();
  };
  proto.close = function (this: HTMLDialogElement) {
    if (!this.open) return;
    this.removeAttribute("open");
    const i = modals.indexOf(this);
    if (i >= 0) modals.splice(i, 1);
    setTimeout(() => this.dispatchEvent(new Event("close")));
  };
  window.addEventListener("keydown", onKey);
}

/** Forgets dialogs a test left open. */
export function forgetDialogs() {
  modals.length = 0;
}
