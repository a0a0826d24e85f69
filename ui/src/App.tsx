import { OctagonX, PanelLeft } from 'lucide-react';
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { Toaster, toast } from './lib/toasts';
import {
  inDesktopShell,
  listPullRequests,
  listRepos,
  onNavigateToPr,
  onPrNotListed,
  onPullRequestsChanged,
  onReposChanged,
  onRepoPollFailed,
  onReviewEnded,
  onReviewError,
  setPrIgnored,
  triggerReview,
  whenListening,
} from './api/backend';
import type { PullRequest, Repo } from './api/types';
import { DirectoryPickerDialog } from './components/LazyDirectoryPickerDialog';
import { ErrorBoundary } from './components/ErrorBoundary';
import { useCoalescedRead } from './lib/coalescedRead';
import { keepIfUnchanged } from './lib/keepIfUnchanged';
import {
  clearFailure,
  CONNECTION_FAILURE,
  notifyFailure,
  notifyUndoable,
  setConnected,
} from './lib/notify';
import { notifyReviewEnded } from './lib/reviewNotification';
import { useConnection } from './lib/useConnection';
import { useShortcuts } from './lib/useShortcuts';
import { useSubscription } from './lib/useSubscription';
import { ReviewView } from './review/ReviewView';
import { UnreviewedView } from './review/UnreviewedView';
import { SettingsView } from './settings/LazySettingsView';
import { BANNER_HEIGHT, ConnectionBanner } from './shell/ConnectionBanner';
import { readSelection, showSelection } from './shell/selectionAddress';
import {
  filterPullRequests,
  neighbourAfterIgnore,
  pageTitle,
  stepPullRequest,
} from './shell/logic';
import { ShortcutsSheet } from './shell/LazyShortcutsSheet';
import { askBeforeReview, SpendingConfirmDialog } from './shell/SpendingConfirmDialog';
import { sortPullRequests, usePrOrder, useTriage } from './shell/triage';
import { FILTER_FIELD_ID, Sidebar, type View } from './shell/Sidebar';
import { useSidebarLayout } from './shell/useSidebarLayout';

// How far above the window's bottom the notifications stack: clear of the composer.
const TOAST_BOTTOM = 168;

// The one notification of the load of the lists failing, up until a load succeeds.
const LOAD_FAILURE = 'load-lists';

export function App() {
  // The selection the address names when the page opens (a reload keeps it).
  const [addressed] = useState(() => readSelection(window.location.hash));
  const [currentView, setCurrentView] = useState<View>(addressed.view);
  const [pullRequests, setPullRequests] = useState<PullRequest[]>([]);
  const [repos, setRepos] = useState<Repo[]>([]);
  const [selectedPrId, setSelectedPrId] = useState<number | null>(addressed.prId);
  const [selectedReviewId, setSelectedReviewId] = useState<number | null>(addressed.reviewId);
  const layout = useSidebarLayout();
  const connection = useConnection();

  // Event handlers and late command results look at the latest values through these.
  const pullRequestsRef = useRef(pullRequests);
  const selectedPrIdRef = useRef(selectedPrId);
  const selectedReviewIdRef = useRef(selectedReviewId);
  const connectedRef = useRef(true);
  useLayoutEffect(() => {
    selectedPrIdRef.current = selectedPrId;
    selectedReviewIdRef.current = selectedReviewId;
    connectedRef.current = connection.state === 'connected';
    setConnected(connection.state === 'connected');
    if (connection.state !== 'connected') clearFailure(CONNECTION_FAILURE);
  }, [selectedPrId, selectedReviewId, connection.state]);
  // A pull request named by "navigate-to-pr" before a load brought it: once it arrives, its
  // latest review is shown, as a click would show it.
  // A pull request named by the address without its review is shown the same way.
  const awaitedPrId = useRef<number | null>(
    addressed.prId !== null && addressed.reviewId === null ? addressed.prId : null,
  );
  useEffect(() => {
    showSelection({ view: currentView, prId: selectedPrId, reviewId: selectedReviewId });
  }, [currentView, selectedPrId, selectedReviewId]);

  // A review started for the pull request on screen (by the poller, for a new head) is shown
  // when the user was looking at the latest one or at none.
  const followNewReview = (before: PullRequest[], after: PullRequest[]) => {
    const prId = selectedPrIdRef.current;
    if (prId === null || awaitedPrId.current !== null) return;
    const was = before.find((pr) => pr.id === prId)?.latest_review_id ?? null;
    const now = after.find((pr) => pr.id === prId)?.latest_review_id ?? null;
    const shown = selectedReviewIdRef.current;
    if (now !== null && now !== was && (shown === null || shown === was)) {
      selectedReviewIdRef.current = now;
      setSelectedReviewId(now);
    }
  };

  // The lists are read when the page opens, when the core says that what they show changed, and
  // when the event stream is back after a loss; never on a timer, so an idle page asks nothing.
  // A burst of changes costs one read (two when it comes while a read is on its way).
  const readLists = useCallback(
    () =>
      Promise.all([listPullRequests(), listRepos()]).then(
        ([listed, repoList]) => {
          clearFailure(LOAD_FAILURE);
          const prs = keepIfUnchanged(pullRequestsRef.current, listed);
          followNewReview(pullRequestsRef.current, prs);
          pullRequestsRef.current = prs;
          setPullRequests(prs);
          setRepos((shown) => keepIfUnchanged(shown, repoList));
          const awaited = awaitedPrId.current;
          if (awaited !== null) {
            const pr = prs.find((p) => p.id === awaited);
            if (pr) {
              awaitedPrId.current = null;
              setSelectedReviewId(pr.latest_review_id);
            }
          }
        },
        (error) => {
          // While the connection is lost the banner says so; the loads fail for the same reason.
          if (connectedRef.current)
            notifyFailure('Failed to load PRs', error, { id: LOAD_FAILURE, lasting: true });
          else console.error('Failed to load PRs:', error);
        },
      ),
    [],
  );
  const loadLists = useCoalescedRead(readLists);

  const selectPr = useCallback((pr: PullRequest) => {
    awaitedPrId.current = null;
    setSelectedPrId(pr.id);
    setSelectedReviewId(pr.latest_review_id);
    setCurrentView('reviews');
  }, []);

  // The first read waits until the page hears events, so that no change falls between the two.
  useEffect(() => {
    void whenListening().then(loadLists);
  }, [loadLists]);
  useSubscription(() => onPullRequestsChanged(loadLists), [loadLists]);
  useSubscription(() => onReposChanged(loadLists), [loadLists]);
  // A repository whose polls start failing is told once; the sidebar marks it until a poll
  // succeeds.
  useSubscription(
    () =>
      onRepoPollFailed((event) =>
        toast.error(`Cannot list the pull requests of ${event.github_repo}`, {
          id: `repo-poll-${event.repo_id}`,
          description: event.message,
        }),
      ),
    [],
  );

  // Back after a loss: what the events missed meanwhile would have changed is read again.
  useEffect(() => {
    if (connection.reconnects > 0) loadLists();
  }, [connection.reconnects, loadLists]);

  // Shows a pull request named from outside the page (the shell, a notification), once the
  // lists hold it: the change that brings it is announced by the core.
  const openPr = useCallback(
    (prId: number) => {
      const pr = pullRequestsRef.current.find((p) => p.id === prId);
      if (pr) {
        selectPr(pr);
        return;
      }
      awaitedPrId.current = prId;
      setSelectedPrId(prId);
      setCurrentView('reviews');
    },
    [selectPr],
  );
  useSubscription(() => onNavigateToPr(openPr), [openPr]);
  useSubscription(
    () =>
      inDesktopShell
        ? Promise.resolve(() => {})
        : onReviewEnded((event) => notifyReviewEnded(event, openPr)),
    [openPr],
  );
  useSubscription(() => onReviewError((message) => toast.error(message)), []);
  useSubscription(() => onPrNotListed((message) => toast.info(message)), []);

  const selectedPr = pullRequests.find((pr) => pr.id === selectedPrId) ?? null;

  const titled = currentView === 'reviews' ? selectedPr : null;
  useEffect(() => {
    document.title = pageTitle(titled);
  }, [titled]);

  // Counts the presses of "Add Repos": Settings then shows its "Add Repository" button.
  const [addRepoAsked, setAddRepoAsked] = useState(0);
  // The pull request a review is being asked for, until the core answers.
  const [startingFor, setStartingFor] = useState<number | null>(null);
  const reReview = async (model: string | null) => {
    if (!selectedPr) return;
    const prId = selectedPr.id;
    if (!(await askBeforeReview())) return;
    setStartingFor(prId);
    triggerReview(prId, model)
      .then(
        (reviewId) => {
          // Show the new review unless the user has moved to another pull request meanwhile.
          if (selectedPrIdRef.current === prId) setSelectedReviewId(reviewId);
        },
        (error) => notifyFailure('Failed to trigger review', error),
      )
      .finally(() => setStartingFor((now) => (now === prId ? null : now)));
  };

  const ignoreSelected = () => {
    if (!selectedPr) return;
    const ignored = selectedPr;
    const prId = ignored.id;
    setPrIgnored(prId, true).then(
      () => {
        notifyUndoable(
          `Ignored #${ignored.pr_number}`,
          () => setPrIgnored(prId, false),
          () => selectPr(ignored),
        );
        const neighbour = neighbourAfterIgnore(pullRequestsRef.current, prId);
        if (neighbour) {
          selectPr(neighbour);
        } else {
          awaitedPrId.current = null;
          setSelectedPrId(null);
          setSelectedReviewId(null);
        }
      },
      (error) => notifyFailure('Failed to ignore PR', error),
    );
  };

  // The keys of the window as a whole; the review view adds its own.
  const [filter, setFilter] = useState('');
  const prOrder = usePrOrder();
  const triage = useTriage();
  const listed = sortPullRequests(filterPullRequests(pullRequests, filter), prOrder, triage);
  const [sheetOpen, setSheetOpen] = useState(false);
  const step = (direction: 1 | -1) => {
    const next = stepPullRequest(
      listed,
      currentView === 'reviews' ? selectedPrId : null,
      direction,
    );
    if (!next) return;
    selectPr(next);
    // Focus that was on the list moves with the selection.
    if (document.activeElement?.closest('[data-pr-id]'))
      document.querySelector<HTMLElement>(`[data-pr-id="${next.id}"]`)?.focus();
  };
  useShortcuts({
    j: () => step(1),
    k: () => step(-1),
    '/': () => {
      if (!layout.visible) layout.toggle();
      document.getElementById(FILTER_FIELD_ID)?.focus();
    },
    i: () => {
      if (currentView !== 'reviews' || !selectedPr) return false;
      ignoreSelected();
    },
    '?': () => setSheetOpen(true),
  });

  const toolbar = layout.visible ? null : (
    <div className="sticky top-0 z-10 flex p-2">
      <button
        type="button"
        aria-label="Toggle Sidebar"
        onClick={layout.toggle}
        className="rounded-md p-1.5 text-muted-foreground outline-none hover:bg-accent hover:text-foreground focus-visible:ring-2 focus-visible:ring-ring"
      >
        <PanelLeft className="size-4" />
      </button>
    </div>
  );

  let main: React.ReactNode;
  let mainFault = 'Something went wrong showing this review';
  if (currentView === 'settings') {
    mainFault = 'Something went wrong showing the settings';
    main = <SettingsView toolbar={toolbar} addRepoAsked={addRepoAsked} />;
  } else if (selectedPr && selectedReviewId !== null) {
    main = (
      <ReviewView
        pr={selectedPr}
        reviewId={selectedReviewId}
        onReReview={reReview}
        onSelectReview={setSelectedReviewId}
        onIgnorePr={ignoreSelected}
        sidebarOpen={layout.visible}
        onToggleSidebar={layout.toggle}
      />
    );
  } else if (selectedPr) {
    main = (
      <UnreviewedView
        pr={selectedPr}
        starting={startingFor === selectedPr.id}
        onReview={() => reReview(null)}
        sidebarOpen={layout.visible}
        onToggleSidebar={layout.toggle}
      />
    );
  } else {
    main = (
      <div className="flex h-full flex-col">
        {toolbar}
        <div className="flex flex-1 flex-col items-center justify-center gap-1 p-6 text-center text-sm text-muted-foreground">
          <p>Select a PR from the sidebar to view its review</p>
          <p className="font-medium">Or add repos in Settings to start monitoring</p>
        </div>
      </div>
    );
  }

  return (
    <>
      <div
        className="flex h-screen w-full overflow-hidden bg-background text-foreground"
        style={
          {
            // The connection banner pushes the page down rather than covering its top.
            paddingTop: connection.state === 'connected' ? undefined : BANNER_HEIGHT,
            '--banner-h': connection.state === 'connected' ? '0px' : BANNER_HEIGHT,
          } as React.CSSProperties
        }
      >
        <Sidebar
          pullRequests={listed}
          filter={filter}
          onFilterChange={setFilter}
          repos={repos}
          selectedPrId={selectedPrId}
          onSelectPr={selectPr}
          onOpenSettings={() => setCurrentView('settings')}
          onAddRepos={() => {
            setCurrentView('settings');
            setAddRepoAsked((count) => count + 1);
          }}
          currentView={currentView}
          layout={layout}
        />
        <main className="relative h-full min-w-0 flex-1 overflow-hidden">
          <ErrorBoundary
            message={mainFault}
            resetKey={`${currentView}:${selectedPrId}:${selectedReviewId}`}
            className="m-6"
          >
            {main}
          </ErrorBoundary>
        </main>
      </div>
      <Toaster
        position="bottom-right"
        duration={4000}
        visibleToasts={3}
        // Above the composer, whose Send button and model picker sit at the bottom right.
        offset={{ right: 24, bottom: TOAST_BOTTOM }}
        mobileOffset={{ bottom: TOAST_BOTTOM }}
        gap={14}
        icons={{ error: <OctagonX className="size-4" /> }}
        style={
          {
            '--width': '356px',
            '--normal-bg': 'var(--popover)',
            '--normal-text': 'var(--popover-foreground)',
            '--normal-border': 'var(--border)',
            '--border-radius': 'var(--radius)',
          } as React.CSSProperties
        }
      />
      <DirectoryPickerDialog />
      <SpendingConfirmDialog />
      <ShortcutsSheet open={sheetOpen} onClose={() => setSheetOpen(false)} />
      <ConnectionBanner state={connection.state} />
    </>
  );
}
