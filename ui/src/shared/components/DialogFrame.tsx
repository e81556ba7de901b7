import { useId, useLayoutEffect, useRef, type MouseEvent, type ReactNode, type RefObject } from "react";
import { useTranslation } from "react-i18next";
import { X } from "lucide-react";

// What Tab can reach inside a dialog.
export const FOCUSABLE = [
  "a[href]",
  "button:not([disabled])",
  "input:not([disabled]):not([type=hidden])",
  "select:not([disabled])",
  "textarea:not([disabled])",
  "[tabindex]:not([tabindex='-1'])",
].join(",");

function focusables(box: HTMLElement): HTMLElement[] {
  return [...box.querySelectorAll<HTMLElement>(FOCUSABLE)];
}

/**
 * The focus of a modal box while it is shown: it moves in (to the element marked
 * `data-autofocus`, else the first control), Tab and Shift+Tab go round inside,
 * and on closing it goes back to the element that had it when the box opened. A
 * dialog element is shown modal as well, which makes the page behind it inert.
 * Answers a flag that is true once the box is being taken down by its owner.
 */
function useModalFocus(ref: RefObject<HTMLElement | null>): RefObject<boolean> {
  const closing = useRef(false);

  useLayoutEffect(() => {
    const box = ref.current!;
    const opener = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    closing.current = false;
    if (box instanceof HTMLDialogElement && !box.open) box.showModal();
    (box.querySelector<HTMLElement>("[data-autofocus]") ?? focusables(box)[0] ?? box).focus();

    // Only the ends are taken over: between them the platform walks the controls,
    // the parts of a date field among them.
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Tab" || event.defaultPrevented || event.altKey || event.ctrlKey || event.metaKey) return;
      const list = focusables(box);
      const active = document.activeElement;
      const inside = active instanceof Node && box.contains(active);
      if (list.length === 0) {
        event.preventDefault();
        box.focus();
      } else if (!inside || active === (event.shiftKey ? list[0] : list.at(-1))) {
        event.preventDefault();
        (event.shiftKey ? list.at(-1)! : list[0]).focus();
      }
    };
    document.addEventListener("keydown", onKey);

    return () => {
      closing.current = true;
      document.removeEventListener("keydown", onKey);
      if (box instanceof HTMLDialogElement && box.open) box.close();
      if (opener?.isConnected) opener.focus();
    };
  }, [ref]);

  return closing;
}

/** Whether a click on the dialog element itself lies beside its box: on the backdrop. */
function besideBox(dialog: HTMLDialogElement, event: MouseEvent): boolean {
  if (event.target !== dialog) return false;
  const box = dialog.getBoundingClientRect();
  return event.clientX < box.left || event.clientX > box.right || event.clientY < box.top || event.clientY > box.bottom;
}

/**
 * A modal dialog of the platform with a title and a close button: the focus is
 * kept as `useModalFocus` says, the page behind is inert, and Escape cancels as
 * the close button does. With `closeOnBackdrop`, so does a click on the backdrop
 * (pressed there as well: a press inside dragged out is no click on it).
 * `titleId` names the heading that labels the dialog.
 */
export function DialogFrame({
  title,
  titleId,
  closeOnBackdrop = false,
  onClose,
  children,
}: {
  title: string;
  titleId?: string;
  closeOnBackdrop?: boolean;
  onClose: () => void;
  children: ReactNode;
}) {
  const { t } = useTranslation();
  const ref = useRef<HTMLDialogElement>(null);
  const closing = useModalFocus(ref);
  const ownId = useId();
  const headingId = titleId ?? ownId;
  const pressedOnBackdrop = useRef(false);

  return (
    <dialog
      ref={ref}
      role="dialog"
      aria-modal="true"
      aria-labelledby={headingId}
      onCancel={(e) => {
        e.preventDefault();
        onClose();
      }}
      onClose={() => {
        // Closed by the platform itself (a repeated Escape may close without a cancel that can
        // be refused). The event comes a task later: one for a dialog open again is stale.
        if (!closing.current && !ref.current?.open) onClose();
      }}
      onMouseDown={(e) => {
        pressedOnBackdrop.current = besideBox(e.currentTarget, e);
      }}
      onClick={(e) => {
        if (closeOnBackdrop && pressedOnBackdrop.current && besideBox(e.currentTarget, e)) onClose();
      }}
      className="m-auto max-h-[90vh] w-[calc(100%-2rem)] max-w-2xl overflow-y-auto rounded-lg border-0 bg-white p-0 text-inherit shadow-xl backdrop:bg-black/50 dark:bg-gray-800"
    >
      <div className="flex items-center justify-between border-b border-gray-200 p-6 dark:border-gray-700">
        <h2 id={headingId} className="text-2xl font-bold text-gray-900 dark:text-white">
          {title}
        </h2>
        <button
          type="button"
          aria-label={t("common.cancel")}
          onClick={onClose}
          className="text-gray-400 hover:text-gray-600 dark:hover:text-gray-300"
        >
          <X width={20} height={20} />
        </button>
      </div>
      {children}
    </dialog>
  );
}
