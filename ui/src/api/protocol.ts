// Generated from the core's declaration of the protocol by ovelo-protocol-ts: do not edit.
// The commands are the dispatcher's table (src/commands/dispatcher.cpp), the records are
// declared beside their structs (`record_of`), the events in
// src/commands/event_payloads.cpp. After changing one of them, `make protocol` writes this
// file again.

/** A watched repository and how its polls fare. */
export interface Repo {
  id: number;
  local_path: string;
  github_repo: string;
  /** Why the repository's last poll failed (gh's words); null after a poll that succeeded. */
  poll_error: string | null;
  /** While GitHub's rate limit holds: when the repository is polled again (Unix seconds). */
  polls_resume_at: number | null;
}

/** "manual": the repository is reviewed on request; "title": the title asks for no review. */
export type SkipReason = 'manual' | 'draft' | 'bot' | 'title';

export type ReviewStatus = 'queued' | 'in_progress' | 'completed' | 'failed' | 'cancelled';

export interface PullRequest {
  id: number;
  repo_id: number;
  pr_number: number;
  pr_title: string;
  pr_url: string;
  author_handle: string | null;
  session_id: string | null;
  head_sha: string | null;
  ignored: boolean;
  closed: boolean;
  /** Why the poller left the current head to the user; null when it reviewed it. */
  skipped: SkipReason | null;
  github_repo: string | null;
  /**
   * Status of the pull request's latest review; null when it has none (or the query does not
   * compute it).
   */
  latest_review_status: ReviewStatus | null;
  latest_review_id: number | null;
}

/** How far the system confines the reviewer (Landlock). */
export type ConfinementLevel = 'confined' | 'partly confined' | 'not confined';

export interface Review {
  id: number;
  pr_id: number;
  model: string | null;
  status: ReviewStatus;
  created_at: string;
  completed_at: string | null;
  /** Where the reviewer ran: an isolated checkout of the pull request, or the user's clone. */
  checkout: 'worktree' | 'clone' | null;
  /** The pull request's head the review was made for. */
  head_sha: string | null;
  /**
   * What the reviewer's runs reported; null before the first run ended and for reviews of older
   * builds. The model that ran (its full name), the review run's length and turns.
   */
  model_used: string | null;
  duration_ms: number | null;
  num_turns: number | null;
  /** Tokens and cost of the review and its follow-ups together. */
  input_tokens: number | null;
  output_tokens: number | null;
  cost_usd: number | null;
  /** Tool calls the reviewer was refused: their number, and what each asked for. */
  refused_tool_calls: number | null;
  refused_calls: string[];
  /** Why a failed review stopped, as the user reads it. */
  error: string | null;
  /** The reviewer's conversation the review ran in; its follow-ups resume it. */
  session_id: string | null;
  /** How far the system confined its reviewer. */
  confinement: ConfinementLevel | null;
  /** The commit an incremental review read the change from; null for a whole review. */
  since_sha: string | null;
}

export type MessageType = 'text' | 'thinking' | 'tool_use' | 'tool_result' | 'user';

export interface ReviewMessage {
  id: number;
  review_id: number;
  msg_type: MessageType;
  content: string;
  created_at: string;
}

/** Messages of a review, oldest first, and whether the review has older ones. */
export interface MessagePage {
  messages: ReviewMessage[];
  has_older: boolean;
}

export type ReviewerAccess = 'read-only' | 'build-and-test' | 'full';

/** Every setting the core knows, with its current value (its default when never set). */
export interface Settings {
  /** Which tools the reviewer may use. */
  reviewer_access: ReviewerAccess;
  /** How many reviews may run at the same time, 1 to 8; the others wait "queued". */
  reviews_at_once: number;
  /** Whether Ovelo starts, in the tray, when the user logs in to the desktop. */
  start_at_login: boolean;
  /** Whether a review that ends is told in a notification. */
  notifications: boolean;
  /**
   * Days the conversations of pull requests closed, merged or ignored are kept: 0 (for ever), 30,
   * 90, 180 or 365. Their reviews' status, figures and cost stay.
   */
  keep_reviews_days: number;
  /** Dollars; null is no limit. Once today's reviews cost this much, automatic reviews wait. */
  daily_limit_usd: number | null;
  /**
   * Dollars; null is no limit. What one run of the reviewer (a review or a follow-up) may spend.
   */
  review_limit_usd: number | null;
}

/** Cost and tokens over a span of time, or of one repository. */
export interface SpendingFigures {
  cost_usd: number;
  input_tokens: number;
  output_tokens: number;
  reviews: number;
}

/** One repository's figures over the last 30 days. */
export interface RepoSpending {
  cost_usd: number;
  input_tokens: number;
  output_tokens: number;
  reviews: number;
  github_repo: string;
  /** The average cost of its completed whole reviews; null when there were none. */
  whole_average_usd: number | null;
  /** The average cost of its completed incremental reviews; null when there were none. */
  incremental_average_usd: number | null;
}

export interface Spending {
  today: SpendingFigures;
  last_7_days: SpendingFigures;
  last_30_days: SpendingFigures;
  /** The last 30 days, per repository, the costliest first. */
  repos: RepoSpending[];
}

/** How far the system confines the reviewer on this machine (Landlock). */
export interface ReviewerConfinement {
  level: ConfinementLevel;
  abi: number;
  /** The rules this kernel cannot enforce: "file rules", "network rules", … */
  missing: string[];
  /** What Settings shows, as the core words it. */
  text: string;
}

/** The spending limits and where today stands against the daily one. */
export interface SpendingLimit {
  /** Null: no limit. */
  daily_limit_usd: number | null;
  review_limit_usd: number | null;
  spent_today_usd: number;
  /** Today's spending has reached the daily limit: automatic reviews wait. */
  reached: boolean;
  /** Automatic reviews waiting for the limit. */
  waiting: number;
  /** "Daily limit reached — $5.00 of $5.00; reviews resume tomorrow or when you raise it". */
  message: string | null;
}

/** The open (not resolved) findings of a pull request's latest review, by severity. */
export interface TriageCounts {
  pr_id: number;
  high: number;
  medium: number;
  low: number;
}

/** A finding the user posted to GitHub, and the review it went out in. */
export interface PostedFinding {
  finding_key: string;
  html_url: string;
}

/** What a post of a review's findings would go against. */
export interface PostContext {
  /** The commit the review was made for: the comments' lines are in it. */
  commit_id: string;
  /** The pull request's head has moved on since the review. */
  head_moved: boolean;
  /** Per changed file, the new side's lines a comment can be made on (inclusive ranges). */
  commentable: Record<string, Array<[number, number]>>;
  posted: PostedFinding[];
}

/** One finding as the user wants it posted; without a line it goes into the review's text. */
export interface PostComment {
  findingKey: string;
  path: string;
  line: number | null;
  body: string;
}

export interface PostResult {
  html_url: string;
  /** Comments made on their lines, and findings put into the review's text. */
  inline: number;
  in_body: number;
  /** Whether the store kept which findings went out (the post itself succeeded). */
  noted: boolean;
}

/** One hunk of a changed file: each line starts with its kind (" ", "+", "-", or "\\"). */
export interface DiffHunk {
  old_start: number;
  old_lines: number;
  new_start: number;
  new_lines: number;
  section: string;
  lines: string[];
}

export interface DiffFile {
  path: string;
  old_path: string;
  status: 'added' | 'modified' | 'renamed' | 'deleted';
  binary: boolean;
  additions: number;
  deletions: number;
  patch_bytes: number;
  /** The lines of the new side (0 when deleted or binary). */
  new_line_count: number;
  /** Null when too large to come with the others: read it with getReviewDiffFile. */
  hunks: DiffHunk[] | null;
}

/** The changes of the reviewed commit against its merge base with the base branch. */
export interface ReviewDiff {
  commit: string;
  merge_base: string;
  base_ref: string;
  files: DiffFile[];
}

export interface FileLines {
  first: number;
  lines: string[];
}

/** A repository's review policy: what the poller reviews on its own, and how. */
export interface RepoPolicy {
  review_automatically: boolean;
  skip_drafts: boolean;
  skip_bots: boolean;
  skip_titles: string[];
  ignore_paths: string[];
  instructions: string;
  longest_review_minutes: number;
  /** The reviewer's access for this repository; "default" follows Settings. */
  reviewer_access: 'default' | 'read-only' | 'build-and-test' | 'full';
  /** At "build-and-test": the commands the reviewer may run, each with any arguments. */
  test_commands: string[];
  /**
   * What an automatic review of a new head reads once the pull request has a completed review: the
   * change since the commit last reviewed, or the whole pull request.
   */
  on_new_head: 'since-last-review' | 'everything';
}

/** The store as Settings → Storage shows it. */
export interface StorageFigures {
  /** The file with its write-ahead log. */
  size_bytes: number;
  /** Free pages that "Free space now" gives back to the system. */
  free_bytes: number;
  reviews: number;
  messages: number;
  /** When the oldest review whose conversation is kept was made (UTC), or null. */
  oldest_review: string | null;
  schema_version: number;
  /** The store's file. */
  store_path: string;
}

/** What "Free space now" removed, and the store after it. */
export interface FreeSpaceResult {
  reviews: number;
  messages: number;
  freed_bytes: number;
  storage: StorageFigures;
}

/** A review as a Markdown file. */
export interface ReviewExport {
  file_name: string;
  markdown: string;
}

/** Payload of "review-stream": one message of a running review or follow-up. */
export interface StreamEvent {
  review_id: number;
  /** The stored message's id; absent when storing it failed. */
  id?: number;
  msg_type: MessageType;
  content: string;
}

/** Payload of "review-done": a review reached its end, or a follow-up to it did. */
export interface ReviewDone {
  review_id: number;
  /** The record as it ended (as it stands, after a follow-up); null when it could not be read. */
  review: Review | null;
  followup: boolean;
}

/** Payload of "repo-poll-failed": a repository's first failed poll after a success (or start). */
export interface RepoPollFailed {
  repo_id: number;
  github_repo: string;
  message: string;
}

/** Payload of "review-retry": the API refused a request and the reviewer waits to try again. */
export interface RetryEvent {
  review_id: number;
  attempt: number;
  max_retries: number;
  retry_delay_ms: number;
  error_status: number | null;
  error: string;
}

/** Payload of "review-ended": a review's own run completed or failed. */
export interface ReviewEnded {
  review_id: number;
  pr_id: number;
  pr_number: number;
  status: 'completed' | 'failed';
  high: number;
  medium: number;
  low: number;
  /** The notification's text, made by the core. */
  title: string;
  body: string;
  /** Whether the user wants a notification. */
  notify: boolean;
}

/** Each event the core sends, with its payload. */
export interface EventPayloads {
  'review-stream': StreamEvent;
  'review-done': ReviewDone;
  'review-error': { message: string };
  'navigate-to-pr': { pr_id: number };
  'pr-not-listed': { url: string; message: string };
  'pull-requests-changed': Record<string, never>;
  'repos-changed': Record<string, never>;
  'repo-poll-failed': RepoPollFailed;
  'review-retry': RetryEvent;
  'review-ended': ReviewEnded;
}

/** Runs a command by name, its arguments under their wire keys; resolves with its answer. */
export type Invoke = <T>(name: string, args: Record<string, unknown>) => Promise<T>;

/** One call per command of the core, in the order of its table. */
export function commandCalls(call: Invoke) {
  return {
    listRepos: () => call<Repo[]>('list_repos', {}),
    addRepo: (path: string) => call<Repo>('add_repo', { path }),
    removeRepo: (id: number) => call<null>('remove_repo', { id }),
    refreshRepo: (repoId: number) => call<null>('refresh_repo', { repoId }),
    listPullRequests: () => call<PullRequest[]>('list_pull_requests', {}),
    listIgnoredPrs: (repoId: number) => call<PullRequest[]>('list_ignored_prs', { repoId }),
    setPrIgnored: (prId: number, ignored: boolean) =>
      call<null>('set_pr_ignored', { prId, ignored }),
    listReviewsForPr: (prId: number) => call<Review[]>('list_reviews_for_pr', { prId }),
    getReviewMessages: (reviewId: number) =>
      call<ReviewMessage[]>('get_review_messages', { reviewId }),
    getReviewMessagesPage: (reviewId: number, before: number | null, limit: number) =>
      call<MessagePage>('get_review_messages_page', { reviewId, before, limit }),
    triggerReview: (prId: number, model: string | null) =>
      call<number>('trigger_review', { prId, model }),
    cancelReview: (reviewId: number) => call<null>('cancel_review', { reviewId }),
    sendFollowup: (reviewId: number, message: string) =>
      call<null>('send_followup', { reviewId, message }),
    getResolvedFindings: (prId: number) => call<string[]>('get_resolved_findings', { prId }),
    setFindingResolved: (prId: number, findingKey: string, resolved: boolean) =>
      call<null>('set_finding_resolved', { prId, findingKey, resolved }),
    setTitlebarColor: (r: number, g: number, b: number) =>
      call<null>('set_titlebar_color', { r, g, b }),
    getSettings: () => call<Settings>('get_settings', {}),
    setSetting: (key: string, value: unknown) => call<null>('set_setting', { key, value }),
    getSpending: () => call<Spending>('get_spending', {}),
    getReviewerConfinement: () => call<ReviewerConfinement>('get_reviewer_confinement', {}),
    getSpendingLimit: () => call<SpendingLimit>('get_spending_limit', {}),
    listTriage: () => call<TriageCounts[]>('list_triage', {}),
    listAllIgnoredPrs: () => call<PullRequest[]>('list_all_ignored_prs', {}),
    getPostContext: (reviewId: number) => call<PostContext>('get_post_context', { reviewId }),
    postReviewComments: (reviewId: number, body: string, comments: PostComment[], again: boolean) =>
      call<PostResult>('post_review_comments', { reviewId, body, comments, again }),
    listPostedFindings: (prId: number) => call<PostedFinding[]>('list_posted_findings', { prId }),
    getReviewDiff: (reviewId: number) => call<ReviewDiff>('get_review_diff', { reviewId }),
    getReviewDiffFile: (reviewId: number, path: string) =>
      call<DiffFile>('get_review_diff_file', { reviewId, path }),
    getReviewFileLines: (reviewId: number, path: string, first: number, last: number) =>
      call<FileLines>('get_review_file_lines', { reviewId, path, first, last }),
    getRepoPolicy: (repoId: number) => call<RepoPolicy>('get_repo_policy', { repoId }),
    setRepoPolicy: (repoId: number, policy: unknown) =>
      call<RepoPolicy>('set_repo_policy', { repoId, policy }),
    getStorage: () => call<StorageFigures>('get_storage', {}),
    freeSpaceNow: () => call<FreeSpaceResult>('free_space_now', {}),
    backupStore: (path: string, overwrite: boolean) =>
      call<string>('backup_store', { path, overwrite }),
    exportReview: (reviewId: number) => call<ReviewExport>('export_review', { reviewId }),
  };
}

let transportCall: Invoke | null = null;

/** Binds the calls exported below to the transport chosen at load (backend.ts). */
export function bindCommandCalls(call: Invoke): void {
  transportCall = call;
}

const bound: Invoke = <T>(name: string, args: Record<string, unknown>) =>
  transportCall
    ? transportCall<T>(name, args)
    : Promise.reject<T>(`No transport to the core for ${name}`);

export const {
  listRepos,
  addRepo,
  removeRepo,
  refreshRepo,
  listPullRequests,
  listIgnoredPrs,
  setPrIgnored,
  listReviewsForPr,
  getReviewMessages,
  getReviewMessagesPage,
  triggerReview,
  cancelReview,
  sendFollowup,
  getResolvedFindings,
  setFindingResolved,
  setTitlebarColor,
  getSettings,
  setSetting,
  getSpending,
  getReviewerConfinement,
  getSpendingLimit,
  listTriage,
  listAllIgnoredPrs,
  getPostContext,
  postReviewComments,
  listPostedFindings,
  getReviewDiff,
  getReviewDiffFile,
  getReviewFileLines,
  getRepoPolicy,
  setRepoPolicy,
  getStorage,
  freeSpaceNow,
  backupStore,
  exportReview,
} = commandCalls(bound);
