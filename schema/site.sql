-- The site database: every table the kernel and the manager share, and the
-- two rows that must exist before either program runs.
--
-- Load it into an empty database, e.g.
--   mariadb -u USER -p -e "CREATE DATABASE quillon CHARACTER SET utf8mb4"
--   mariadb -u USER -p quillon < schema/site.sql
--
-- Every table has a primary key (an auto-increment `id` where rows are
-- added): a Galera cluster replicates row changes by key, and a table
-- without one cannot be replicated safely. Integers the kernel reads may be
-- NULL (read as 0 or the column's fallback). Texts are utf8mb4.
--
-- Loading this file again into an existing site database changes nothing,
-- and brings a database of an earlier version up to this one.

SET NAMES utf8mb4;

CREATE TABLE IF NOT EXISTS `config` (
  `id` INT NOT NULL AUTO_INCREMENT,
  `init` TINYINT NULL,
  `write_pinlv` INT NULL,
  `title_num` INT NULL,
  `haveteam` TINYINT NULL,
  `bigteamid` INT NULL,
  `ZZ_pinlv` INT NULL,
  `DifferentTeam` TINYINT NULL,
  `Seomidu` INT NULL,
  `minjuzi` INT NULL,
  `maxjuzi` INT NULL,
  `del_en` TINYINT NULL,
  `info` BIGINT NULL,
  -- The cloud service: host, host:port or an http(s):// address, and this
  -- installation's account key.
  `cloud_host` VARCHAR(255) NULL,
  `cloud_key` VARCHAR(255) NULL,
  PRIMARY KEY (`id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
-- The cap of the kernel's console file under the manager, in MiB (NULL: 64);
-- set in the control centre, read when the manager starts the kernel.
ALTER TABLE `config` ADD COLUMN IF NOT EXISTS `console_log_max` INT NULL;

CREATE TABLE IF NOT EXISTS `domains` (
  `id` INT NOT NULL AUTO_INCREMENT,
  `domain` VARCHAR(255) NULL,
  `team` INT NULL,
  `index_tem` VARCHAR(255) NULL,
  `list_tem` VARCHAR(255) NULL,
  `content_tem` VARCHAR(255) NULL,
  `url` VARCHAR(512) NULL,
  `index_list_model` INT NULL,
  `title` VARCHAR(512) NULL,
  `footer` MEDIUMTEXT NULL,
  `work` VARCHAR(16) NULL,
  `title_num` INT NULL,
  -- When the writer last took this domain's turn (milliseconds since
  -- 1970). A kernel that takes over the writer skips domains whose turn
  -- came within the pass interval, so a takeover never adds a second page
  -- to a domain in one pass.
  `written_at` BIGINT NULL,
  PRIMARY KEY (`id`),
  KEY `work` (`work`),
  KEY `team` (`team`),
  KEY `domain` (`domain`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS `templates` (
  `id` INT NOT NULL AUTO_INCREMENT,
  `index_tem` VARCHAR(255) NULL,
  `list_tem` VARCHAR(255) NULL,
  `content_tem` VARCHAR(255) NULL,
  `index_list_model` INT NULL,
  PRIMARY KEY (`id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- Keywords compare exactly (binary collation): "Apple" and "apple" are two
-- keywords, as are full-width and half-width forms. A keyword is stored once:
-- the unique key lets spiders that store at the same time (two kernels
-- during a writer-lease takeover, say) and the manager's import add a
-- keyword without a second copy. Databases of earlier versions lose their
-- copies when this file is loaded again (near its end).
CREATE TABLE IF NOT EXISTS `words` (
  `id` INT NOT NULL AUTO_INCREMENT,
  `word` VARCHAR(255) COLLATE utf8mb4_bin NULL,
  `num` INT NOT NULL DEFAULT 0,
  -- The keyword's length in characters. New categories take the least-used
  -- keywords, shorter ones first among equal counters; with this column the
  -- `num_len` index hands them over in that order instead of sorting the
  -- whole keyword list.
  `word_len` INT AS (CHAR_LENGTH(`word`)) VIRTUAL,
  PRIMARY KEY (`id`),
  UNIQUE KEY `word_once` (`word`),
  KEY `num` (`num`),
  KEY `num_len` (`num`, `word_len`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS `sorts` (
  `id` INT NOT NULL AUTO_INCREMENT,
  `word_id` INT NULL,
  `domain_id` INT NULL,
  `word` VARCHAR(255) NULL,
  PRIMARY KEY (`id`),
  KEY `domain_id` (`domain_id`, `id`),
  KEY `word_domain` (`word_id`, `domain_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS `article` (
  `id` INT NOT NULL AUTO_INCREMENT,
  `date` DATE NULL,
  `word_id` INT NULL,
  `domain_id` INT NULL,
  `is_reprint` TINYINT NULL,
  `title` VARCHAR(512) NULL,
  `txt` MEDIUMTEXT NULL,
  `reprint_url` VARCHAR(1024) NULL,
  PRIMARY KEY (`id`),
  -- The newest articles of a domain, and of one of its categories, are read
  -- straight off these indexes without sorting.
  KEY `domain_id` (`domain_id`, `id`),
  KEY `domain_word` (`domain_id`, `word_id`, `id`),
  KEY `domain_reprint` (`domain_id`, `is_reprint`, `id`),
  -- The same two orders with the date and title: the article links of the
  -- pages (newest of a domain, newest and pages of a category) are read from
  -- these alone, without visiting the rows, whose bodies make them large.
  KEY `domain_list` (`domain_id`, `id`, `date`, `title`),
  KEY `domain_word_list` (`domain_id`, `word_id`, `id`, `date`, `title`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- A title is stored once: the unique key makes the spiders' existence test
-- and insert one atomic step, even with many spider tasks at once.
CREATE TABLE IF NOT EXISTS `titles` (
  `id` INT NOT NULL AUTO_INCREMENT,
  `title` VARCHAR(500) COLLATE utf8mb4_bin NULL,
  `num` INT NOT NULL DEFAULT 0,
  PRIMARY KEY (`id`),
  UNIQUE KEY `title` (`title`),
  KEY `num` (`num`, `id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS `juzidb` (
  `id` INT NOT NULL AUTO_INCREMENT,
  `juzi` TEXT NULL,
  `tag` VARCHAR(255) NULL,
  PRIMARY KEY (`id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS `txts` (
  `id` INT NOT NULL AUTO_INCREMENT,
  `txt` LONGTEXT NULL,
  `tag` VARCHAR(255) NULL,
  PRIMARY KEY (`id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS `sea` (
  `id` INT NOT NULL AUTO_INCREMENT,
  `title` VARCHAR(512) NULL,
  `url` VARCHAR(1024) NULL,
  PRIMARY KEY (`id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS `spiders` (
  `id` INT NOT NULL AUTO_INCREMENT,
  `tag` VARCHAR(255) NULL,
  `url` VARCHAR(1024) NULL,
  `word` TEXT NULL,
  `page_type` VARCHAR(16) NULL,
  `max_page` INT NULL,
  `w_char` VARCHAR(64) NULL,
  `p_char` VARCHAR(64) NULL,
  `reg_title` TEXT NULL,
  `reg_about` TEXT NULL,
  PRIMARY KEY (`id`),
  KEY `tag` (`tag`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS `ad` (
  `id` INT NOT NULL AUTO_INCREMENT,
  `bannerad` MEDIUMTEXT NULL,
  `rightad` MEDIUMTEXT NULL,
  `contentad` MEDIUMTEXT NULL,
  PRIMARY KEY (`id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS `footers` (
  `id` INT NOT NULL AUTO_INCREMENT,
  `footercode` MEDIUMTEXT NULL,
  PRIMARY KEY (`id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- Import files the manager has written but could not delete yet. A file's
-- rows and its row here are committed together; the next import of a file
-- with this key writes nothing again and only deletes the file (and then the
-- row), so a file whose delete failed is never imported twice.
CREATE TABLE IF NOT EXISTS `imported_files` (
  `id` INT NOT NULL AUTO_INCREMENT,
  `file_key` VARCHAR(255) CHARACTER SET ascii COLLATE ascii_bin NOT NULL,
  `row_count` INT NULL,
  `imported_at` DATETIME NULL,
  PRIMARY KEY (`id`),
  UNIQUE KEY `file_key` (`file_key`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- The group's settings for crawlers, added to databases made before them
-- (loading this file again upgrades such a database):
--   `robots_text`     the text of every host's /robots.txt (its Sitemap line
--                     is added by the kernel); NULL or blank allows everything;
--   `canonical_host`  0 or NULL serves both names of a domain, 1 redirects the
--                     bare name to "www.", 2 redirects "www." to the bare name.
ALTER TABLE `config` ADD COLUMN IF NOT EXISTS `robots_text` TEXT NULL;
ALTER TABLE `config` ADD COLUMN IF NOT EXISTS `canonical_host` TINYINT NULL;

-- Page answers to the known crawlers, per day, domain and crawler (a short
-- lower-case name such as "googlebot"). The kernel counts in memory and adds
-- its counts here about once a minute.
CREATE TABLE IF NOT EXISTS `crawler_visits` (
  `day` DATE NOT NULL,
  `domain_id` INT NOT NULL,
  `crawler` VARCHAR(32) NOT NULL,
  `hits` BIGINT NOT NULL DEFAULT 0,
  PRIMARY KEY (`day`, `domain_id`, `crawler`),
  KEY `domain_day` (`domain_id`, `day`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
-- `hits` counts every answer to a user agent that claims the crawler;
-- `verified` those whose address reverse and forward DNS confirmed as the
-- crawler's. Rows from before verification keep NULL there (not checked).
ALTER TABLE `crawler_visits` ADD COLUMN IF NOT EXISTS `verified` BIGINT NULL DEFAULT NULL AFTER `hits`;
-- 1: answer 403 to a user agent claiming a crawler from an address DNS has
-- shown not to be the crawler's. 0 or NULL (the default): count it, serve it.
ALTER TABLE `config` ADD COLUMN IF NOT EXISTS `fake_crawler_403` TINYINT NULL;

-- Columns added since the first version: an existing database gets them
-- when this file is loaded again.
ALTER TABLE `domains` ADD COLUMN IF NOT EXISTS `written_at` BIGINT NULL AFTER `title_num`;

-- The writer lease: of several kernels on one site database, only the one
-- named in this single row runs the spiders, the writer and the first-run
-- work. A kernel takes the row when `expires_ms` has passed and renews it
-- while it runs, each time by one conditional UPDATE; `term` grows with
-- every change, so every successful UPDATE changes the row.
CREATE TABLE IF NOT EXISTS `writer_lease` (
  `id` INT NOT NULL,
  `holder` VARCHAR(255) NOT NULL DEFAULT '',
  `expires_ms` BIGINT NOT NULL DEFAULT 0,
  `term` BIGINT NOT NULL DEFAULT 0,
  PRIMARY KEY (`id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- The holding's fencing number: grows by one each time the lease is taken
-- (from another holder, after a release, or after the term ran out), never
-- on a renewal. The writer stores a page only in a transaction that finds
-- the row still naming it with the number it started under, so a write sent
-- by a holder that has since lost the lease (paused, cut off) is refused.
ALTER TABLE `writer_lease` ADD COLUMN IF NOT EXISTS `fence` BIGINT NOT NULL DEFAULT 0 AFTER `term`;

-- The writer's last pass, one row the lease holder replaces after each pass:
-- when it ended (milliseconds since 1970), how long it took, how many
-- articles (new and reposted) it stored and which kernel ran it. Read by
-- `tillerdesk status`.
CREATE TABLE IF NOT EXISTS `writer_pass` (
  `id` INT NOT NULL,
  `holder` VARCHAR(255) NOT NULL DEFAULT '',
  `ended_ms` BIGINT NOT NULL DEFAULT 0,
  `duration_ms` BIGINT NOT NULL DEFAULT 0,
  `pages` BIGINT NOT NULL DEFAULT 0,
  PRIMARY KEY (`id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- Page freshness. The kernel keeps rendered pages in memory and must notice
-- every change of the rows they show, whoever makes it (its own writer, the
-- manager, another kernel, a hand-written statement). The triggers below
-- count each change in this table: one row per domain whose pages changed
-- (its articles, its categories, its title or footer) and the row with
-- `domain_id` 0 for what every site shows (ads, the common footer). The
-- kernel reads the whole table, one small row per domain, about twice a
-- second and drops the pages of the domains whose counter moved. Only the
-- counters are compared, so changes are never missed however long their
-- transaction ran. An internal table of the kernel: its key is the domain's
-- id rather than an `id` of its own.
CREATE TABLE IF NOT EXISTS `page_changes` (
  `domain_id` INT NOT NULL,
  `version` BIGINT UNSIGNED NOT NULL DEFAULT 0,
  PRIMARY KEY (`domain_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- One trigger per table and event, each a single statement. A row without
-- a domain counts as a change of every site (0). An article or category
-- moved between domains changes both. A domain counts only when a column
-- the pages read from the database changed (title, footer): the writer's
-- bookkeeping of `title_num` and `team` does not drop its pages. Loading
-- this file again replaces each trigger with the same one.

DROP TRIGGER IF EXISTS `article_pages_ai`;
CREATE TRIGGER `article_pages_ai` AFTER INSERT ON `article` FOR EACH ROW
  INSERT INTO `page_changes` (`domain_id`, `version`) VALUES (IFNULL(NEW.`domain_id`, 0), 1)
  ON DUPLICATE KEY UPDATE `version` = `page_changes`.`version` + 1;

DROP TRIGGER IF EXISTS `article_pages_au`;
CREATE TRIGGER `article_pages_au` AFTER UPDATE ON `article` FOR EACH ROW
  INSERT INTO `page_changes` (`domain_id`, `version`) VALUES (IFNULL(OLD.`domain_id`, 0), 1), (IFNULL(NEW.`domain_id`, 0), 1)
  ON DUPLICATE KEY UPDATE `version` = `page_changes`.`version` + 1;

DROP TRIGGER IF EXISTS `article_pages_ad`;
CREATE TRIGGER `article_pages_ad` AFTER DELETE ON `article` FOR EACH ROW
  INSERT INTO `page_changes` (`domain_id`, `version`) VALUES (IFNULL(OLD.`domain_id`, 0), 1)
  ON DUPLICATE KEY UPDATE `version` = `page_changes`.`version` + 1;

DROP TRIGGER IF EXISTS `sorts_pages_ai`;
CREATE TRIGGER `sorts_pages_ai` AFTER INSERT ON `sorts` FOR EACH ROW
  INSERT INTO `page_changes` (`domain_id`, `version`) VALUES (IFNULL(NEW.`domain_id`, 0), 1)
  ON DUPLICATE KEY UPDATE `version` = `page_changes`.`version` + 1;

DROP TRIGGER IF EXISTS `sorts_pages_au`;
CREATE TRIGGER `sorts_pages_au` AFTER UPDATE ON `sorts` FOR EACH ROW
  INSERT INTO `page_changes` (`domain_id`, `version`) VALUES (IFNULL(OLD.`domain_id`, 0), 1), (IFNULL(NEW.`domain_id`, 0), 1)
  ON DUPLICATE KEY UPDATE `version` = `page_changes`.`version` + 1;

DROP TRIGGER IF EXISTS `sorts_pages_ad`;
CREATE TRIGGER `sorts_pages_ad` AFTER DELETE ON `sorts` FOR EACH ROW
  INSERT INTO `page_changes` (`domain_id`, `version`) VALUES (IFNULL(OLD.`domain_id`, 0), 1)
  ON DUPLICATE KEY UPDATE `version` = `page_changes`.`version` + 1;

DROP TRIGGER IF EXISTS `domains_pages_ai`;
CREATE TRIGGER `domains_pages_ai` AFTER INSERT ON `domains` FOR EACH ROW
  INSERT INTO `page_changes` (`domain_id`, `version`) VALUES (NEW.`id`, 1)
  ON DUPLICATE KEY UPDATE `version` = `page_changes`.`version` + 1;

DROP TRIGGER IF EXISTS `domains_pages_au`;
CREATE TRIGGER `domains_pages_au` AFTER UPDATE ON `domains` FOR EACH ROW
  INSERT INTO `page_changes` (`domain_id`, `version`)
  SELECT OLD.`id`, 1 FROM DUAL WHERE NOT (OLD.`id` <=> NEW.`id` AND OLD.`title` <=> NEW.`title` AND OLD.`footer` <=> NEW.`footer`)
  UNION ALL SELECT NEW.`id`, 1 FROM DUAL WHERE NOT (OLD.`id` <=> NEW.`id`)
  ON DUPLICATE KEY UPDATE `version` = `page_changes`.`version` + 1;

DROP TRIGGER IF EXISTS `domains_pages_ad`;
CREATE TRIGGER `domains_pages_ad` AFTER DELETE ON `domains` FOR EACH ROW
  INSERT INTO `page_changes` (`domain_id`, `version`) VALUES (OLD.`id`, 1)
  ON DUPLICATE KEY UPDATE `version` = `page_changes`.`version` + 1;

DROP TRIGGER IF EXISTS `ad_pages_ai`;
CREATE TRIGGER `ad_pages_ai` AFTER INSERT ON `ad` FOR EACH ROW
  INSERT INTO `page_changes` (`domain_id`, `version`) VALUES (0, 1)
  ON DUPLICATE KEY UPDATE `version` = `page_changes`.`version` + 1;

DROP TRIGGER IF EXISTS `ad_pages_au`;
CREATE TRIGGER `ad_pages_au` AFTER UPDATE ON `ad` FOR EACH ROW
  INSERT INTO `page_changes` (`domain_id`, `version`) VALUES (0, 1)
  ON DUPLICATE KEY UPDATE `version` = `page_changes`.`version` + 1;

DROP TRIGGER IF EXISTS `ad_pages_ad`;
CREATE TRIGGER `ad_pages_ad` AFTER DELETE ON `ad` FOR EACH ROW
  INSERT INTO `page_changes` (`domain_id`, `version`) VALUES (0, 1)
  ON DUPLICATE KEY UPDATE `version` = `page_changes`.`version` + 1;

DROP TRIGGER IF EXISTS `footers_pages_ai`;
CREATE TRIGGER `footers_pages_ai` AFTER INSERT ON `footers` FOR EACH ROW
  INSERT INTO `page_changes` (`domain_id`, `version`) VALUES (0, 1)
  ON DUPLICATE KEY UPDATE `version` = `page_changes`.`version` + 1;

DROP TRIGGER IF EXISTS `footers_pages_au`;
CREATE TRIGGER `footers_pages_au` AFTER UPDATE ON `footers` FOR EACH ROW
  INSERT INTO `page_changes` (`domain_id`, `version`) VALUES (0, 1)
  ON DUPLICATE KEY UPDATE `version` = `page_changes`.`version` + 1;

DROP TRIGGER IF EXISTS `footers_pages_ad`;
CREATE TRIGGER `footers_pages_ad` AFTER DELETE ON `footers` FOR EACH ROW
  INSERT INTO `page_changes` (`domain_id`, `version`) VALUES (0, 1)
  ON DUPLICATE KEY UPDATE `version` = `page_changes`.`version` + 1;

-- A keyword stored more than once (databases made before `words` had its
-- unique key) keeps its first row, the lowest `id`: the categories and
-- articles of the later copies move to it and their counters add to its
-- own before the copies go. Then the unique key replaces the plain one.
-- Without copies every statement here changes nothing.
UPDATE `sorts` s JOIN (
    SELECT c.`id` AS `copy`, f.`first` FROM `words` c JOIN (
      SELECT `word`, MIN(`id`) AS `first` FROM `words` WHERE `word` IS NOT NULL GROUP BY `word` HAVING COUNT(*) > 1
    ) f ON c.`word` = f.`word` AND c.`id` <> f.`first`
  ) m ON s.`word_id` = m.`copy`
  SET s.`word_id` = m.`first`;
UPDATE `article` a JOIN (
    SELECT c.`id` AS `copy`, f.`first` FROM `words` c JOIN (
      SELECT `word`, MIN(`id`) AS `first` FROM `words` WHERE `word` IS NOT NULL GROUP BY `word` HAVING COUNT(*) > 1
    ) f ON c.`word` = f.`word` AND c.`id` <> f.`first`
  ) m ON a.`word_id` = m.`copy`
  SET a.`word_id` = m.`first`;
UPDATE `words` w JOIN (
    SELECT MIN(`id`) AS `first`, SUM(`num`) AS `total` FROM `words` WHERE `word` IS NOT NULL
    GROUP BY `word` HAVING COUNT(*) > 1
  ) f ON w.`id` = f.`first`
  SET w.`num` = f.`total`;
DELETE c FROM `words` c JOIN `words` f ON f.`word` = c.`word` AND f.`id` < c.`id`;
ALTER TABLE `words` ADD UNIQUE KEY IF NOT EXISTS `word_once` (`word`);
ALTER TABLE `words` DROP KEY IF EXISTS `word`;

-- First rows. A fresh installation runs its first-run work at the kernel's
-- first start; the other settings take their fallbacks until the operator
-- sets them in the manager.
INSERT INTO `config` (`id`, `init`, `write_pinlv`, `title_num`, `haveteam`, `bigteamid`,
                      `ZZ_pinlv`, `DifferentTeam`, `Seomidu`, `minjuzi`, `maxjuzi`, `del_en`, `info`)
  SELECT 1, 0, 60, 10, 0, 1, 3, 0, 5, 15, 40, 0, 0 FROM DUAL
  WHERE NOT EXISTS (SELECT 1 FROM `config` WHERE `id` = 1);
INSERT INTO `footers` (`id`, `footercode`)
  SELECT 1, '' FROM DUAL WHERE NOT EXISTS (SELECT 1 FROM `footers` WHERE `id` = 1);
INSERT INTO `writer_lease` (`id`, `holder`, `expires_ms`, `term`)
  SELECT 1, '', 0, 0 FROM DUAL WHERE NOT EXISTS (SELECT 1 FROM `writer_lease` WHERE `id` = 1);

-- HTTPS. Certificates are ordered by the kernel that holds the writer lease
-- and kept here, so every kernel of the group serves them. Private keys are
-- sealed (AES-256-GCM under the key file beside config.txt) and never
-- stored in clear. Times are seconds since 1970. Internal tables of the
-- kernel, keyed by what they describe.

-- The group's HTTPS settings: `https` 0 (or NULL) plain HTTP only, 1 HTTPS
-- beside HTTP, 2 also HTTP answered with a 301 to https:// for each host that
-- holds a valid certificate; the ACME directory address certificates are
-- ordered from, and the contact e-mail the account registers with.
ALTER TABLE `config` ADD COLUMN IF NOT EXISTS `https` TINYINT NULL;
ALTER TABLE `config` ADD COLUMN IF NOT EXISTS `acme_directory` VARCHAR(255) NULL;
ALTER TABLE `config` ADD COLUMN IF NOT EXISTS `acme_email` VARCHAR(255) NULL;

-- The ACME account, one per directory address.
CREATE TABLE IF NOT EXISTS `tls_account` (
  `directory` VARCHAR(255) CHARACTER SET ascii NOT NULL,
  `sealed_key` TEXT NOT NULL,
  `account_url` VARCHAR(1000) NOT NULL DEFAULT '',
  `contact` VARCHAR(255) NOT NULL DEFAULT '',
  `created_at` BIGINT NOT NULL DEFAULT 0,
  PRIMARY KEY (`directory`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- One certificate per host: its bare name (`example.com`, which covers
-- `www.example.com` too), or for an imported one also a wildcard
-- (`*.example.com`). `state` is `none` (nothing obtained yet), `valid`, or
-- `failed` (the last order failed: `last_error` says why; a certificate
-- obtained earlier is still served). `next_try` and `backoff_step` pace the
-- orders of a failing host; `wanted_at` is set by a handshake that found no
-- certificate, and moves the host ahead; `changed_at` tells the kernels'
-- caches which certificates to load again.
CREATE TABLE IF NOT EXISTS `tls_certificates` (
  `host` VARCHAR(255) CHARACTER SET ascii NOT NULL,
  `imported` TINYINT NOT NULL DEFAULT 0,
  `chain_pem` MEDIUMTEXT NULL,
  `sealed_key` TEXT NULL,
  `not_before` BIGINT NOT NULL DEFAULT 0,
  `not_after` BIGINT NOT NULL DEFAULT 0,
  `state` VARCHAR(16) NOT NULL DEFAULT 'none',
  `last_error` VARCHAR(1000) NOT NULL DEFAULT '',
  `next_try` BIGINT NOT NULL DEFAULT 0,
  `backoff_step` INT NOT NULL DEFAULT 0,
  `ordered_at` BIGINT NOT NULL DEFAULT 0,
  `wanted_at` BIGINT NULL,
  `changed_at` BIGINT NOT NULL DEFAULT 0,
  PRIMARY KEY (`host`),
  KEY `tls_certificates_changed` (`changed_at`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- The operator asked for a new certificate (`tillerdesk tls renew`): the
-- host is ordered next, however long its certificate still runs.
ALTER TABLE `tls_certificates` ADD COLUMN IF NOT EXISTS `renew_requested` TINYINT NOT NULL DEFAULT 0;

-- The `http-01` challenges under way: whichever kernel HAProxy picks answers
-- /.well-known/acme-challenge/<token> with the key authorisation.
CREATE TABLE IF NOT EXISTS `tls_challenges` (
  `token` VARCHAR(255) CHARACTER SET ascii NOT NULL,
  `key_authorization` VARCHAR(512) CHARACTER SET ascii NOT NULL,
  `host` VARCHAR(255) CHARACTER SET ascii NOT NULL DEFAULT '',
  `created_at` BIGINT NOT NULL DEFAULT 0,
  PRIMARY KEY (`token`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- The session-ticket keys every kernel of the group uses, newest first, so a
-- session resumes on any kernel; sealed like the private keys.
CREATE TABLE IF NOT EXISTS `tls_ticket_keys` (
  `id` BIGINT NOT NULL AUTO_INCREMENT,
  `sealed_key` TEXT NOT NULL,
  `created_at` BIGINT NOT NULL DEFAULT 0,
  PRIMARY KEY (`id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- New pages pushed to the search engines. The group's settings: the
-- IndexNow address (empty: IndexNow off), Baidu's push token (empty: off)
-- and Baidu's push address (empty: the engine's own).
ALTER TABLE `config` ADD COLUMN IF NOT EXISTS `indexnow_endpoint` VARCHAR(255) NULL;
ALTER TABLE `config` ADD COLUMN IF NOT EXISTS `baidu_push_token` VARCHAR(255) NULL;
ALTER TABLE `config` ADD COLUMN IF NOT EXISTS `baidu_push_endpoint` VARCHAR(255) NULL;

-- The pages waiting to be pushed: one row per new article or repost
-- (`kind` 1, `ref_id` the article's id) and per new category list (`kind`
-- 2, `ref_id` the keyword's id), written in the writer's transaction. A row
-- goes once every engine has taken it (or was off when its turn came).
CREATE TABLE IF NOT EXISTS `push_queue` (
  `id` BIGINT NOT NULL AUTO_INCREMENT,
  `domain_id` INT NOT NULL,
  `kind` TINYINT NOT NULL,
  `ref_id` BIGINT NOT NULL,
  `indexnow_done` TINYINT NOT NULL DEFAULT 0,
  `baidu_done` TINYINT NOT NULL DEFAULT 0,
  PRIMARY KEY (`id`),
  KEY `domain_pending` (`domain_id`,`id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- Each host's push state: its IndexNow key (made once, served at
-- /<key>.txt) and, per engine, when it may send again (a 429, Baidu's
-- day quota), the IndexNow address that refused the host's key (no more
-- sending until the setting changes), the last send, the count of the
-- current day (`*_day` as YYYYMMDD, UTC) and the last error.
CREATE TABLE IF NOT EXISTS `push_hosts` (
  `domain_id` INT NOT NULL,
  `indexnow_key` VARCHAR(128) NOT NULL,
  `key_made_ms` BIGINT NOT NULL DEFAULT 0,
  `indexnow_wait_until_ms` BIGINT NOT NULL DEFAULT 0,
  `indexnow_refused_by` VARCHAR(255) NULL,
  `indexnow_last_sent_ms` BIGINT NOT NULL DEFAULT 0,
  `indexnow_day` INT NOT NULL DEFAULT 0,
  `indexnow_today` BIGINT NOT NULL DEFAULT 0,
  `indexnow_last_error` VARCHAR(255) NULL,
  `baidu_wait_until_ms` BIGINT NOT NULL DEFAULT 0,
  `baidu_last_sent_ms` BIGINT NOT NULL DEFAULT 0,
  `baidu_day` INT NOT NULL DEFAULT 0,
  `baidu_today` BIGINT NOT NULL DEFAULT 0,
  `baidu_last_error` VARCHAR(255) NULL,
  PRIMARY KEY (`domain_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
