// "Export": the review as a Markdown file to hand to a colleague (the core writes the text).
// In a browser the file is downloaded; the desktop window has no downloads, so there the text
// goes to the clipboard, to paste into a file or a message.
import { FileDown } from 'lucide-react';
import { exportReview, inDesktopShell } from '../api/backend';
import { Tip } from '../components/Tip';
import { copyText } from '../lib/clipboard';
import { notifyFailure } from '../lib/notify';
import { toast } from '../lib/toasts';

/** Hands the text to the browser as a file download. */
export function downloadText(fileName: string, text: string) {
  const url = URL.createObjectURL(new Blob([text], { type: 'text/markdown;charset=utf-8' }));
  const link = document.createElement('a');
  link.href = url;
  link.download = fileName;
  link.rel = 'noopener';
  document.body.appendChild(link);
  link.click();
  link.remove();
  // After the click has been handled.
  setTimeout(() => URL.revokeObjectURL(url), 0);
}

export async function exportReviewFile(reviewId: number, desktop = inDesktopShell) {
  try {
    const exported = await exportReview(reviewId);
    if (desktop) {
      await copyText(exported.markdown);
      toast.success('Review copied as Markdown');
    } else {
      downloadText(exported.file_name, exported.markdown);
    }
  } catch (error) {
    notifyFailure('Failed to export the review', error);
  }
}

export function ExportReviewButton({
  reviewId,
  className,
}: {
  reviewId: number;
  className: string;
}) {
  return (
    <Tip label="Export as Markdown" side="bottom">
      <button
        type="button"
        aria-label="Export"
        className={className}
        onClick={() => void exportReviewFile(reviewId)}
      >
        <FileDown className="size-4" aria-hidden />
      </button>
    </Tip>
  );
}
