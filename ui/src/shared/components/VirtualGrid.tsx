import { Fragment, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { useVirtualizer } from "@tanstack/react-virtual";

// A card grid whose column count follows the viewport's width, as the style
// sheet's breakpoints do. A long list keeps only the rows near the visible part
// of its scrolling container in the page; a short one is laid out whole.

/** Lists up to this length are laid out whole. */
export const WHOLE_UP_TO = 100;

export interface VirtualGridProps<T> {
  items: T[];
  itemKey: (item: T) => string;
  renderItem: (item: T) => ReactNode;
  /** The grid's classes for a short list (columns per breakpoint, gaps). */
  className: string;
  /** Columns from a viewport width on, in pixels, ascending; the first from 0. */
  columns: [number, number][];
  /** Gap between rows and columns, in pixels. */
  gap: number;
  /** Height of a row before it is measured, in pixels. */
  rowHeight: number;
}

function columnsFor(breaks: [number, number][]): number {
  const width = typeof window === "undefined" ? 0 : window.innerWidth;
  let cols = breaks[0][1];
  for (const [from, n] of breaks) if (width >= from) cols = n;
  return cols;
}

function scrollContainer(el: Element | null): HTMLElement | null {
  for (let p = el?.parentElement; p; p = p.parentElement) {
    const overflow = getComputedStyle(p).overflowY;
    if (overflow === "auto" || overflow === "scroll") return p;
  }
  return null;
}

// Distance from the document's top by layout alone, whatever is scrolled.
function contentTop(el: HTMLElement): number {
  let top = 0;
  for (let e: HTMLElement | null = el; e; e = e.offsetParent as HTMLElement | null) top += e.offsetTop;
  return top;
}

export function VirtualGrid<T>(props: VirtualGridProps<T>) {
  if (props.items.length <= WHOLE_UP_TO) {
    return (
      <div className={props.className}>
        {props.items.map((item) => (
          <Fragment key={props.itemKey(item)}>{props.renderItem(item)}</Fragment>
        ))}
      </div>
    );
  }
  return <RowWindow {...props} />;
}

function RowWindow<T>({ items, itemKey, renderItem, columns, gap, rowHeight }: VirtualGridProps<T>) {
  const box = useRef<HTMLDivElement>(null);
  const [scroller, setScroller] = useState<HTMLElement | null>(null);
  const [offset, setOffset] = useState(0);
  const [cols, setCols] = useState(() => columnsFor(columns));

  useLayoutEffect(() => {
    setScroller(scrollContainer(box.current));
    const resized = () => setCols(columnsFor(columns));
    window.addEventListener("resize", resized);
    return () => window.removeEventListener("resize", resized);
  }, [columns]);

  // Where the grid starts in the container's content (what stands above it may change),
  // so it is measured after every render; it settles once the offset is within a pixel.
  // eslint-disable-next-line react-hooks/exhaustive-deps -- measured after every render on purpose
  useLayoutEffect(() => {
    if (!scroller || !box.current) return;
    const top = contentTop(box.current) - contentTop(scroller) - scroller.clientTop;
    if (Math.abs(top - offset) >= 1) setOffset(top);
  });

  const rows = Math.ceil(items.length / cols);
  // eslint-disable-next-line react-hooks/incompatible-library -- the virtualizer's functions are read fresh each render
  const virtualizer = useVirtualizer({
    count: rows,
    getScrollElement: () => scroller,
    estimateSize: () => rowHeight + gap,
    overscan: 2,
    scrollMargin: offset,
    getItemKey: (row) => itemKey(items[row * cols]),
  });

  return (
    <div ref={box} style={{ position: "relative", height: virtualizer.getTotalSize() }}>
      {/* Rows and cells are keyed by their place in the window, not by item: the row
          scrolled out is the one scrolled in, its elements reused for the new items, so
          that a card's old picture is let go at once instead of with its discarded
          element when the page next collects (hundreds of MiB over a long list). */}
      {virtualizer.getVirtualItems().map((row, _i, all) => (
        <div
          key={row.index % all.length}
          data-index={row.index}
          // A fresh callback on every render: a reused row element is measured again for the
          // row it now shows (the virtualizer's resize observer fires only on a change of size).
          ref={(el) => {
            virtualizer.measureElement(el);
          }}
          style={{
            position: "absolute",
            top: 0,
            left: 0,
            width: "100%",
            transform: `translateY(${row.start - offset}px)`,
            paddingBottom: gap,
            display: "grid",
            gridTemplateColumns: `repeat(${cols}, minmax(0, 1fr))`,
            columnGap: gap,
          }}
        >
          {items.slice(row.index * cols, row.index * cols + cols).map((item, column) => (
            <Fragment key={column}>{renderItem(item)}</Fragment>
          ))}
        </div>
      ))}
    </div>
  );
}
